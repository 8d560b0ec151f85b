// Reads what TerminalOwner and DeviceWay decide on: the processes' terminals
// from /proc, the kernel's consoles from /sys, the links from a name to its
// node. The roots can be moved, so tests can stand in for /proc and /sys.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/DeviceWay.h"
#include "platform/PortTypes.h"
#include "platform/linux/TerminalOwner.h"

namespace platform {

struct SystemRoots {
    std::filesystem::path proc = "/proc";
    std::filesystem::path sys = "/sys";
};

// Every process /proc shows with a controlling terminal. Processes that end
// meanwhile or cannot be read are left out.
std::vector<ProcessTerminal> ReadProcessTerminals(const std::filesystem::path& proc);

// One process as /proc/<pid>/stat shows it, whether or not it has a
// terminal; nothing if it is gone or cannot be read.
std::optional<ProcessTerminal> ReadProcess(const std::filesystem::path& proc, int pid);

// The device numbers of the kernel's consoles (none if /sys does not say).
std::vector<DeviceNumber> ReadKernelConsoles(const std::filesystem::path& sys);

// The links followed from `path` to what it names (at most 40, as the
// kernel follows).
DeviceWay ReadWay(const std::filesystem::path& path);

DeviceNumber ToDeviceNumber(dev_t device);

// A small pseudo-file (sysfs, /proc) whole; empty if it cannot be read.
std::string ReadSmallFile(const std::filesystem::path& path);

// Why the character device `device`, found at `path`, is some session's
// terminal or the kernel's console; nothing if it is neither.
std::optional<OpenFailure> ForeignTerminal(const SystemRoots& roots, const std::filesystem::path& path,
                                           dev_t device);

}  // namespace platform
