// orba-monitor's command line: --port, --help, --version. Anything else is
// left for Qt (its own options such as -platform). No I/O.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "console/WindowOptions.h"

// --port takes COMn, a device path or a network URL.
std::variant<console::WindowOptions, std::string> ParseWindowOptions(const std::vector<std::string>& args);

extern const char* const kWindowUsage;
