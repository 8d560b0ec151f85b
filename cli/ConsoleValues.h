// The values of the programs that open a board's port, each with the
// console's one rule, so that no program has a rule of its own:
//   --reset   the modem line the board's reset is wired to (console::ParseResetLine)
//   seconds   a time limit, whole seconds from 1 to a day (console::ParseTimeoutSeconds)
// `citedAs` is how the program's messages name the option ("--reset",
// "option '--reset'").
#pragma once

#include <CLI/CLI.hpp>
#include <string>

namespace cli {

enum class NoneLine { Refused, Allowed };

// For a console::ResetLine target; "none" only when allowed.
CLI::Validator ResetLineValue(std::string citedAs, NoneLine none);

// For a seconds target converted from long long:
//   app.add_option<std::chrono::seconds, long long>(...)->transform(SecondsValue(...))
CLI::Validator SecondsValue(std::string citedAs);

}  // namespace cli
