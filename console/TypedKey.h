// Which bytes a key typed into the console sends to the board: the one rule
// for both windows, each of which only says what its toolkit reported.
#pragma once

#include <string>

namespace console {

// The keys the console treats by what they are rather than by what they type.
enum class NamedKey { None, Return, Backspace, Escape, Tab };

struct TypedKey {
    NamedKey named = NamedKey::None;
    // 'A' to 'Z' for a letter's key, whatever the layout and Shift made of
    // it; 0 for any other key.
    char letter = 0;
    // Control held for itself, not as half of AltGr (which types text).
    bool ctrl = false;
    // What the key typed, as the keyboard layout (or an input method) made it.
    std::u32string text;
};

// Tab sends nothing (it moves the focus). Ctrl with a letter is its control
// code; Return (with any modifier) is CR, Backspace BS, Escape ESC. Other
// keys with Ctrl send nothing, and so does a key whose text is a lone
// control character (Delete's DEL, Ctrl-[ 's ESC): only the named keys send
// those. Any other text goes as its UTF-8 bytes.
std::string KeyBytes(const TypedKey& key);

}  // namespace console
