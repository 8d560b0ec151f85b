// The native loop of a program built on Qt's (the window and its tests).
#include "platform/Services.h"
#include "platform/linux/QtLoop.h"

namespace platform {

std::unique_ptr<Loop> CreateNativeLoop() { return CreateQtLoop(); }

}  // namespace platform
