// orba-monitor.exe's command line: --port, --help, --version. No I/O.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "console/WindowOptions.h"

namespace window_win32 {

// --port takes COMn or \\.\NAME; a GUI program has nothing to pass other
// arguments on to, so they are refused.
using Options = console::WindowOptions;

// The options, or what is wrong with them.
std::variant<Options, std::string> ParseOptions(const std::vector<std::string>& args);

extern const char* const kUsage;

}  // namespace window_win32
