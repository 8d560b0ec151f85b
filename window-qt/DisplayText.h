// A received line's raw bytes as the console's text (console/DisplayText.h
// says how each byte is shown).
#pragma once

#include <string_view>

#include <QString>

QString DisplayText(std::string_view bytes);

// The tool's own texts (console/Texts.h, the engine's), as the Win32 window
// shows them too: one character per byte.
QString Latin1Text(std::string_view text);
