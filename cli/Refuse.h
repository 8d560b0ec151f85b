// How every program refuses its command line: "PROGRAM: PROBLEM" and where
// to read more, then the status for bad arguments (2 in every program).
#pragma once

#include <ostream>
#include <string_view>

namespace cli {

// Writes the refusal on `err` and gives `status` back, for main to return.
int Refuse(std::string_view program, std::string_view problem, int status, std::ostream& err);

}  // namespace cli
