// The Linux backend by itself, without the wrapper that keeps a port across
// the loss of its device (CreateNativeServices gives both). `roots` stand in
// for /proc and /sys, where it looks up whose terminal a tty is.
#pragma once

#include <memory>

#include "platform/SystemServices.h"
#include "platform/linux/TerminalScan.h"

namespace platform {

std::unique_ptr<SystemServices> CreateLinuxServices(SystemRoots roots = {});

}  // namespace platform
