/*
 * Sorts terminal bytes, one per call, into bytes for the board and commands. The only state kept
 * between calls is whether the byte before was an unused prefix.
 */
#include "terminal/KeyMap.h"

namespace terminal {

KeyAction KeyMap::Feed(char byte) {
    if (prefixed_) {
        // Cleared before the lookup, so a key with no command also uses up the prefix: after
        // Ctrl-T z, an s goes to the board.
        prefixed_ = false;
        switch (byte) {
        case 's': return {std::nullopt, Command::Start};
        case 'o': return {std::nullopt, Command::OpenFile};
        case 'c': return {std::nullopt, Command::CloseFile};
        case 'q': return {std::nullopt, Command::Quit};
        case 'h':
        case '?': return {std::nullopt, Command::Help};
        case 'p': return {std::nullopt, Command::PulseReset};
        case 'b': return {std::nullopt, Command::SendBreak};
        case 'd': return {std::nullopt, Command::ToggleDtr};
        case 'r': return {std::nullopt, Command::ToggleRts};
        case 't': return {std::nullopt, Command::ToggleTimestamps};
        case 'x': return {std::nullopt, Command::ToggleHex};
        case 'e': return {std::nullopt, Command::ToggleEcho};
        case 'L': return {std::nullopt, Command::PortState};
        // Ctrl-T typed twice is the only way to send 0x14 itself to the board.
        case kPrefix: return {kPrefix, Command::None};
        default: return {};  // an unknown command does nothing
        }
    }
    if (byte == kPrefix) {
        prefixed_ = true;
        return {};
    }
    // Enter is a carriage return for the board, whatever the terminal sends.
    if (byte == '\n') return {'\r', Command::None};
    return {byte, Command::None};
}

}  // namespace terminal
