// orba-monitor.exe's command line: --port, --help, --version. No I/O.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace winapp {

struct Options {
    std::optional<std::string> port;  // COMn or \\.\NAME, used as COM1 for this run
    bool help = false;
    bool version = false;
};

// The options, or what is wrong with them.
std::variant<Options, std::string> ParseOptions(const std::vector<std::string>& args);

extern const char* const kUsage;

}  // namespace winapp
