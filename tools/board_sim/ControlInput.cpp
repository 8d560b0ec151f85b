/*
 * Turns operator input into ControlCommand values by two separate routes: KeyCommand maps one
 * keystroke at once, while CommandLines gathers bytes until a line feed and has ParseLine match
 * the trimmed line. Input that matches nothing comes back as Unknown with its text.
 */
#include "tools/board_sim/ControlInput.h"

namespace sim {

namespace {

std::string_view Trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

ControlCommand ParseLine(std::string_view raw) {
    const std::string_view line = Trim(raw);
    using Kind = ControlCommand::Kind;
    if (line == "reset") return {Kind::Reset, {}};
    if (line == "quit") return {Kind::Quit, {}};
    if (line == "save") return {Kind::Save, {}};
    if (line == "unplug") return {Kind::Unplug, {}};
    if (line == "plug") return {Kind::Plug, {}};
    if (line == "replug") return {Kind::Replug, {}};
    if (line.starts_with("say ")) return {Kind::Say, std::string(line.substr(4))};
    // Trimming has already taken the blank off a "say " without text, so the prefix test above
    // misses it; it gives an empty Say.
    if (line == "say") return {Kind::Say, {}};
    return {Kind::Unknown, std::string(line)};
}

}  // namespace

ControlCommand KeyCommand(char key) {
    using Kind = ControlCommand::Kind;
    if (key == 'r' || key == 'R') return {Kind::Reset, {}};
    if (key == 'q' || key == 'Q' || key == 0x04) return {Kind::Quit, {}};
    if (key == 'u' || key == 'U') return {Kind::Unplug, {}};
    if (key == 'p' || key == 'P') return {Kind::Plug, {}};
    return {Kind::Unknown, std::string(1, key)};
}

// partial_ outlives the call, so "res" gives no command and a following "et\n" completes one
// Reset.
std::vector<ControlCommand> CommandLines::Feed(std::string_view bytes) {
    std::vector<ControlCommand> commands;
    for (char c : bytes) {
        if (c == '\n') {
            if (!Trim(partial_).empty()) commands.push_back(ParseLine(partial_));
            partial_.clear();
        } else if (partial_.size() < kMaxLine) {
            partial_.push_back(c);
        }
    }
    return commands;
}

}  // namespace sim
