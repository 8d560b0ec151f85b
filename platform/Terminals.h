// Whether the program's standard streams are terminals (on Windows,
// consoles), for the command-line programs: a terminal is shown text and
// lines that rewrite themselves, a pipe or a file gets the bytes as they
// came and plain lines. One answer for every program, on every system
// (linux/ or win32/ Terminals.cpp).
#pragma once

#include <cstddef>

namespace platform {

enum class StandardStream { Input, Output, Error };

bool IsTerminal(StandardStream stream);
// A terminal that takes the escape sequences of a line that rewrites
// itself, turned on where they must be asked for (a Windows 10 console);
// false for anything else.
bool TakesEscapes(StandardStream stream);
// The terminal's width in columns; `otherwise` when it does not say.
std::size_t Columns(StandardStream stream, std::size_t otherwise = 80);

}  // namespace platform
