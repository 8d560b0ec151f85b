// A received line's raw bytes as the console's text (console/DisplayText.h
// says how each byte is shown).
#pragma once

#include <string_view>

#include <QString>

QString DisplayText(std::string_view bytes);
