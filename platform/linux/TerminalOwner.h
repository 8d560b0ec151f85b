// Whose a tty is: a tty that is some session's controlling terminal (a
// shell, a login, a getty) or the kernel's console is not a serial line for
// the tool to take. No I/O: what /proc and /sys say is passed in (see
// TerminalScan for the reading).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct DeviceNumber {
    unsigned major = 0;
    unsigned minor = 0;
    bool operator==(const DeviceNumber&) const = default;
};

// Unix98 pseudo-terminal slaves (/dev/pts/N).
constexpr bool IsPseudoTerminal(DeviceNumber device) { return device.major >= 136 && device.major <= 143; }

// A process as its /proc/<pid>/stat line shows it.
struct ProcessTerminal {
    int pid = 0;
    std::string command;  // without the parentheses
    int session = 0;
    DeviceNumber tty;     // its controlling terminal; 0:0 for none
};

// The fields of a /proc/<pid>/stat line that say whose terminal is whose;
// nothing for a line of another shape. The command may hold spaces and
// parentheses: it ends at the last ')'.
std::optional<ProcessTerminal> ParseProcStat(std::string_view line);

// "4:64" (with or without a line end), as /sys/class/tty/<name>/dev holds.
std::optional<DeviceNumber> ParseDeviceNumber(std::string_view text);

// The tty names the kernel writes its messages to, from
// /sys/class/tty/console/active ("tty0 ttyS0"); "tty0" stands for the active
// virtual terminal, which /sys/class/tty/tty0/active names ("tty2") and which
// is listed too. Empty texts give no names.
std::vector<std::string> KernelConsoleNames(std::string_view consoleActive, std::string_view tty0Active);

// Why `device` is not the tool's to open: "is the terminal of process 4242
// (bash)" (its session's leader, else the lowest process that has it) or
// "is the kernel's console"; nothing if it is neither. `consoles` are the
// device numbers of the kernel's consoles.
std::optional<std::string> ForeignTerminalReason(DeviceNumber device, const std::vector<ProcessTerminal>& processes,
                                                 const std::vector<DeviceNumber>& consoles);

}  // namespace platform
