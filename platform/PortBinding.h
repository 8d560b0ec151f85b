// What COM1 stands for in one board session, carried with each open of its
// port: the device the system names COM1 (the device map on Linux, the
// system's own port on Windows), or a device the program was told (a
// --port, a port chosen in the window); and who hears the words about the
// port, under the name its user gave it. Each session has its own, so
// several boards in one process each have their own port.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace platform {

// One line for the user (an open that failed, a loss, a return).
using PortReporter = std::function<void(const std::string& line)>;

struct PortBinding {
    // Nothing: COM1 as this system names it.
    std::optional<std::filesystem::path> device;
    // The port as the user named it, for the words about it.
    std::string shownName = "COM1";
    // Where those words go; empty: the process's reporter.
    PortReporter report;
};

// The name the driver opens a session's port by.
inline constexpr char kSessionPortName[] = "\\\\.\\COM1";

// The device `name` opens under `binding`: the bound device for COM1 where
// one is bound, else what this system makes of the name.
std::optional<std::filesystem::path> BoundDevice(const PortBinding& binding, const std::string& name);

}  // namespace platform
