#include "terminal/BoardText.h"

#include "console/DisplayText.h"

namespace terminal {
namespace {

void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

}  // namespace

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
            AppendUtf8(out, console::TakeShownCharacter(bytes));
        }
    }
    return out;
}

}  // namespace terminal
