// The table of keys typed into each window's console: the Qt window's test
// types it with QTest, the Windows window's robot (under Wine) with
// SendInput. Both windows must send the board the same bytes for each key,
// keep the focus where the table says and stay open.
//
// The keys go in order: Tab leaves the console for the next control and
// Shift-Tab brings the focus back. The last key sends a byte, so a key
// before it that wrongly sent something shows as a byte too many.
#pragma once

#include <string>
#include <vector>

namespace consolekeys {

enum class Key { Character, Return, Escape, Backspace, Delete, Tab };

struct Row {
    std::string name;
    Key key = Key::Character;
    char32_t character = 0;  // Key::Character: what the key types (with the row's Shift, without Ctrl)
    bool shift = false;
    bool ctrl = false;
    std::string sent;           // what the board receives
    bool focusInConsole = true;  // false: on the control after the console ("Open File")
};

inline std::vector<Row> Table() {
    std::vector<Row> rows = {
        // a, Escape, b first: Escape must not end the window, and the b must go out.
        {"a", Key::Character, U'a', false, false, "a"},
        {"Escape", Key::Escape, 0, false, false, "\x1b"},
        {"b", Key::Character, U'b', false, false, "b"},
        {"Shift-Escape", Key::Escape, 0, true, false, "\x1b"},
        {"Z", Key::Character, U'Z', true, false, "Z"},
        {"7", Key::Character, U'7', false, false, "7"},
        {"space", Key::Character, U' ', false, false, " "},
        {"~", Key::Character, U'~', true, false, "~"},
        {"e acute", Key::Character, U'\u00e9', false, false, "\xc3\xa9"},
        {"an emoji (outside the basic plane)", Key::Character, U'\U0001F600', false, false, "\xf0\x9f\x98\x80"},
        {"Enter", Key::Return, 0, false, false, "\r"},
        {"Shift-Enter", Key::Return, 0, true, false, "\r"},
        {"Ctrl-Enter", Key::Return, 0, false, true, "\r"},
        {"Backspace", Key::Backspace, 0, false, false, "\b"},
        {"Ctrl-Backspace", Key::Backspace, 0, false, true, "\b"},
        {"Delete", Key::Delete, 0, false, false, ""},
        {"Ctrl-[", Key::Character, U'[', false, true, ""},
        {"Tab", Key::Tab, 0, false, false, "", false},
        {"Shift-Tab", Key::Tab, 0, true, false, "", true},
    };
    for (char32_t letter = U'a'; letter <= U'z'; ++letter)
        rows.push_back({std::string("Ctrl-") + static_cast<char>(letter - U'a' + U'A'), Key::Character, letter, false,
                        true, std::string(1, static_cast<char>(letter - U'a' + 1))});
    rows.push_back({"Ctrl-Shift-A", Key::Character, U'a', true, true, "\x01"});
    rows.push_back({"c", Key::Character, U'c', false, false, "c"});
    return rows;
}

// The bytes of the whole table, in order.
inline std::string AllSent() {
    std::string all;
    for (const Row& row : Table()) all += row.sent;
    return all;
}

}  // namespace consolekeys
