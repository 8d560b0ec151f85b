// The native loop of a program built on the POSIX loop (the command-line
// programs): no Qt in the process.
#include "platform/Services.h"
#include "platform/posix/PosixLoop.h"

namespace platform {

std::unique_ptr<Loop> CreateNativeLoop() { return CreatePosixLoop(); }

}  // namespace platform
