#include "console/DisplayText.h"

#include <cstdint>

#include "console/Utf8.h"

namespace console {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Length and code point of the UTF-8 sequence at `s`, or 0 when it is not a
// valid, shortest-form sequence of a scalar value.
int DecodeUtf8(std::string_view s, char32_t* cp) {
    const auto b0 = static_cast<std::uint8_t>(s[0]);
    int len;
    char32_t value;
    char32_t min;
    if (b0 < 0x80) {
        *cp = b0;
        return 1;
    } else if ((b0 & 0xE0) == 0xC0) {
        len = 2, value = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, value = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, value = b0 & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (s.size() < static_cast<std::size_t>(len)) return 0;
    for (int i = 1; i < len; ++i) {
        const auto b = static_cast<std::uint8_t>(s[static_cast<std::size_t>(i)]);
        if ((b & 0xC0) != 0x80) return 0;
        value = (value << 6) | (b & 0x3F);
    }
    if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    *cp = value;
    return len;
}

// Characters the text widget would act on (line and paragraph breaks,
// control codes) become visible symbols instead.
char32_t Visible(char32_t cp) {
    if (cp == '\t') return cp;
    if (cp < 0x20) return 0x2400 + cp;  // control pictures
    if (cp == 0x7F) return 0x2421;
    if (cp >= 0x80 && cp <= 0x9F) return kReplacement;
    if (cp == 0x2028 || cp == 0x2029) return 0x2424;
    // Qt's text document takes these for the start and end of a frame and
    // breaks the line there.
    if (cp == 0xFDD0 || cp == 0xFDD1) return kReplacement;
    return cp;
}

}  // namespace

char32_t TakeShownCharacter(std::string_view& bytes) {
    char32_t cp;
    int len = DecodeUtf8(bytes, &cp);
    if (len == 0) {
        cp = static_cast<std::uint8_t>(bytes[0]);  // one byte, one character
        len = 1;
    }
    bytes.remove_prefix(static_cast<std::size_t>(len));
    return Visible(cp);
}

std::u16string DisplayTextUtf16(std::string_view bytes) {
    std::u16string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        const char32_t shown = TakeShownCharacter(bytes);
        if (shown >= 0x10000) {
            out.push_back(static_cast<char16_t>(0xD800 + ((shown - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((shown - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(shown));
        }
    }
    return out;
}

std::string TerminalText(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        const auto byte = static_cast<unsigned char>(bytes.front());
        // The window's rule would show a tab as a tab; a terminal could be
        // told to move its tab stops, but a tab itself only moves right.
        if (byte == '\t' || (byte >= 0x20 && byte < 0x7F)) {
            out.push_back(static_cast<char>(byte));
            bytes.remove_prefix(1);
        } else if (byte < 0x20 || byte == 0x7F) {
            out.push_back('^');
            out.push_back(static_cast<char>(byte ^ 0x40));
            bytes.remove_prefix(1);
        } else {
            AppendUtf8(out, TakeShownCharacter(bytes));
        }
    }
    return out;
}

std::string BoardTextFor(bool toTerminal, std::string_view bytes) {
    return toTerminal ? TerminalText(bytes) : std::string(bytes);
}

}  // namespace console
