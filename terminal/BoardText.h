// A board's line made safe for a terminal: the board's bytes never drive
// the user's terminal (no cursor moves, no retitling, no query it would
// answer). Control bytes are shown in caret notation (ESC as ^[, DEL as
// ^?); the rest is shown as the window shows it (console/DisplayText.h),
// written as UTF-8, so no C1 control ever reaches the terminal raw.
#pragma once

#include <string>
#include <string_view>

namespace terminal {

std::string TerminalText(std::string_view bytes);

}  // namespace terminal
