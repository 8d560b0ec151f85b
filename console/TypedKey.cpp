/*
 * Tests a key in order, the first match deciding: Tab, Ctrl with a letter, the other named keys,
 * then typed text.
 */
#include "console/TypedKey.h"

#include "console/Utf8.h"

namespace console {

std::string KeyBytes(const TypedKey& key) {
    if (key.named == NamedKey::Tab) return {};
    // 'A' gives 1, 'M' 13, 'Z' 26.
    if (key.ctrl && key.letter >= 'A' && key.letter <= 'Z') return std::string(1, static_cast<char>(key.letter - 'A' + 1));
    switch (key.named) {
    case NamedKey::Return: return "\r";
    case NamedKey::Backspace: return "\b";
    case NamedKey::Escape: return "\x1b";
    default: break;
    }
    // Ctrl with a letter has already returned above.
    if (key.ctrl || key.text.empty()) return {};
    if (key.text.size() == 1 && (key.text[0] < U' ' || key.text[0] == U'\x7f')) return {};
    std::string bytes;
    for (const char32_t cp : key.text) AppendUtf8(bytes, cp);
    return bytes;
}

}  // namespace console
