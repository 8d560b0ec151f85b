// The window's command line, the same on both systems: --port, --list
// [--json], --help, --version. No I/O.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace console {

struct WindowOptions {
    std::optional<std::string> port;  // used as COM1 for this run
    bool list = false;                // list the ports and exit
    bool json = false;                // --list's list as JSON
    bool help = false;
    bool version = false;
    std::vector<std::string> rest;    // anything else, in its order, when kept
};

enum class OtherArguments { Keep, Refuse };

// The options, or what is wrong with them. Other arguments are kept in
// `rest` (for a toolkit's own options) or refused at the first one.
std::variant<WindowOptions, std::string> ParseWindowOptions(const std::vector<std::string>& args,
                                                            OtherArguments others);

}  // namespace console
