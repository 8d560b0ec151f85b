// The escape sequences the command-line programs write themselves, to
// redraw their own lines on a terminal: the progress line that rewrites
// itself, a station's block of board lines. The one place they are spelt.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace console {

// The line erased from the cursor to its end.
inline constexpr std::string_view kClearToEnd = "\x1b[K";
// Back to the line's start, and the whole line erased.
inline constexpr std::string_view kEraseLine = "\r\x1b[K";
// Everything erased from the cursor to the end of the screen.
inline constexpr std::string_view kClearBelow = "\x1b[J";

// `text` over the line the cursor is on: drawn from its start, what an
// older, longer text left behind erased after it (no blank between).
inline std::string RewriteLine(std::string_view text) {
    std::string line = "\r";
    line += text;
    line += kClearToEnd;
    return line;
}

// To the start of the line `lines` above the cursor's.
inline std::string LinesUp(std::size_t lines) { return "\x1b[" + std::to_string(lines) + "F"; }

}  // namespace console
