// A board's line made safe for a terminal: the board's bytes never drive
// the user's terminal (no cursor moves, no retitling, no query it would
// answer). Control bytes are shown in caret notation (ESC as ^[, DEL as
// ^?); the rest is shown as the window shows it (console/DisplayText.h),
// written as UTF-8, so no C1 control ever reaches the terminal raw. Also
// the other ways a line is shown: as hex, after the time it came. No I/O:
// the time is passed in.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace terminal {

std::string TerminalText(std::string_view bytes);

// Each byte as two hex digits, set apart by blanks: "55 2d 0d".
std::string HexText(std::string_view bytes);

enum class Stamps { Off, Wall, SincePrevious };

// A local time of day to the millisecond: "[13:05:09.042] ".
struct ClockTime {
    int hours = 0, minutes = 0, seconds = 0, millis = 0;
};
std::string WallStamp(const ClockTime& time);
// The time since the line before: "[+00:00:01.250] "; past 99 hours the
// hours field grows.
std::string DeltaStamp(std::uint64_t millis);

}  // namespace terminal
