// The keys of the console in a terminal, as terminal serial programs have
// them: every key is a byte for the board, except the command prefix Ctrl-T
// and the key after it. No I/O: raw bytes from the terminal in, what to do
// out.
#pragma once

#include <optional>

namespace terminal {

enum class Command {
    None,
    Start,
    OpenFile,
    CloseFile,
    Quit,
    Help,
    PulseReset,
    SendBreak,
    ToggleDtr,
    ToggleRts,
    ToggleTimestamps,
    ToggleHex,
    ToggleEcho,
    PortState,
};

struct KeyAction {
    std::optional<char> send;  // a byte for the board
    Command command = Command::None;

    bool operator==(const KeyAction&) const = default;
};

class KeyMap {
public:
    static constexpr char kPrefix = 0x14;  // Ctrl-T

    // One byte from the terminal in raw mode.
    KeyAction Feed(char byte);
    bool Prefixed() const { return prefixed_; }

private:
    bool prefixed_ = false;
};

}  // namespace terminal
