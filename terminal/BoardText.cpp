#include "terminal/BoardText.h"

#include "console/DisplayText.h"
#include "console/Utf8.h"

namespace terminal {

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
            console::AppendUtf8(out, console::TakeShownCharacter(bytes));
        }
    }
    return out;
}

}  // namespace terminal
