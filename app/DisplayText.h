// Turns a received line's raw bytes into text for the console. The console
// shows plain text only: valid UTF-8 is shown as its characters, any other
// byte as one character of its own, and control characters as visible
// symbols, so nothing the board sends can act on the widget.
#pragma once

#include <string_view>

#include <QString>

QString DisplayText(std::string_view bytes);
