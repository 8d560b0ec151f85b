// The ports on Linux by themselves, without the layer that keeps a port
// across the loss of its device (CreateNativePorts gives both): a name opens
// a local serial device through termios, or a board farm's port over the
// network, whichever the name stands for. `roots` stand in for /proc and
// /sys, where it looks up whose terminal a tty is.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/Ports.h"
#include "platform/linux/TerminalScan.h"

namespace platform {

// `notice` hears what the user should know while an open waits (a farm's
// server still closing its device after the last client).
std::unique_ptr<Ports> CreateLinuxPorts(SystemRoots roots = {}, std::function<void(const std::string&)> notice = {});

}  // namespace platform
