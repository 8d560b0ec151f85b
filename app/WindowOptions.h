// orba-monitor's command line: --port, --help, --version. Anything else is
// left for Qt (its own options such as -platform). No I/O.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

struct WindowOptions {
    std::optional<std::string> port;  // COMn, a device path or a network URL, used as COM1 for this run
    bool help = false;
    bool version = false;
    std::vector<std::string> rest;    // for Qt, in their order
};

std::variant<WindowOptions, std::string> ParseWindowOptions(const std::vector<std::string>& args);

extern const char* const kWindowUsage;
