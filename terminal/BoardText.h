// The ways a board's line is shown in a terminal besides as text
// (console::TerminalText): as hex, after the time it came. No I/O: the time
// is passed in.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace terminal {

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
