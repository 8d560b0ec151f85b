// A character as UTF-8: the board's text shown in a terminal, a typed
// character sent to the board.
#pragma once

#include <string>

namespace console {

// Appends `cp` (at most U+10FFFF) to `out` as its UTF-8 bytes.
void AppendUtf8(std::string& out, char32_t cp);

}  // namespace console
