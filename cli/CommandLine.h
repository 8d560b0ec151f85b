// A program's command line, its options declared once with CLI11: the
// same declarations read the arguments and write --help. What every
// program does alike is here: the house style of the app, how an argument
// is cut, the wording of what is refused, and how a refusal is told.
#pragma once

#include <CLI/CLI.hpp>
#include <optional>
#include <string>
#include <vector>

namespace cli {

// The app in the house style. No help flag of CLI11's own: --help is an
// option like the others, answered by the program beside --version and
// --list. A repeated option's last value counts. `usage` is what follows
// the program's name on each usage line of --help.
void HouseStyle(CLI::App& app, std::vector<std::string> usage = {"[OPTION]..."});

// --help (also -h when `shortToo`) and --version, as flags.
void AddHelpAndVersion(CLI::App& app, bool& help, bool& version, bool shortToo = false);

// Reads `args` (without the program's name) into what `app` declares.
// Nothing when they are good, else what is wrong (cli/Refuse.h tells it).
// Beside CLI11's rules: a flag takes no value ("--hex=1" is no option the
// program knows), a value is never empty, and an option that may be given
// once (CLI11's MultiOptionPolicy::Throw) is refused when given twice.
std::optional<std::string> Parse(CLI::App& app, const std::vector<std::string>& args);

}  // namespace cli
