// The program's arguments as UTF-8: main's narrow ones are in the ANSI code
// page, which cannot hold every file or port name.
#pragma once

#include <string>
#include <vector>

namespace platform {

// The arguments after the program's own name.
std::vector<std::string> CommandLineArguments();

}  // namespace platform
