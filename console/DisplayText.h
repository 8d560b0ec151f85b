// Turns a received line's raw bytes into text for the console. The console
// shows plain text only: valid UTF-8 is shown as its characters, any other
// byte as one character of its own, and control characters as visible
// symbols, so nothing the board sends can act on the text control.
#pragma once

#include <string>
#include <string_view>

namespace console {

// The character the front of `bytes` shows as; what it took is removed.
// `bytes` must not be empty.
char32_t TakeShownCharacter(std::string_view& bytes);
// The whole line, as UTF-16 (the native window's text).
std::u16string DisplayTextUtf16(std::string_view bytes);

// The whole line for a terminal, as UTF-8: the board's bytes never drive
// the user's terminal (no cursor moves, no retitling, no query it would
// answer). Control bytes are shown in caret notation (ESC as ^[, DEL as
// ^?); the rest as the window shows it, so no C1 control ever reaches the
// terminal raw.
std::string TerminalText(std::string_view bytes);

// A board's line as it goes to a stream of the command-line programs: on a
// terminal as text (TerminalText); into a pipe or a file exactly as
// received, for the script that reads it.
std::string BoardTextFor(bool toTerminal, std::string_view bytes);

}  // namespace console
