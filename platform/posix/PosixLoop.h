// The loop of the command-line programs on Linux, on POSIX alone: one
// ppoll() waits for the next timer and every watched descriptor, and a
// queue hands the messages out, one at a time, from RunMessageLoop. A signal
// ends the wait as well: a handler that writes down a pipe the loop watches
// (SignalWake) gets its message to a window.
#pragma once

#include <memory>

#include "platform/Loop.h"

namespace platform {

std::unique_ptr<Loop> CreatePosixLoop();

}  // namespace platform
