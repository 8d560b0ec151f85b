// Commands to the simulated board from its own stdin: single keys when it is
// a terminal, text lines when a test or a script drives it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sim {

struct ControlCommand {
    enum class Kind { Reset, Quit, Say, Save, Unplug, Plug, Replug, Unknown };
    Kind kind;
    std::string text;  // the line for Say, the input for Unknown
};

// A key typed in the board's terminal: r resets, u unplugs, p plugs back in,
// q (or Ctrl-D) quits. Other keys give Unknown.
ControlCommand KeyCommand(char key);

// Cuts stdin into lines ("reset", "quit", "say TEXT", "save", "unplug",
// "plug", "replug"); CR LF or LF ends a line and surrounding blanks are
// ignored.
class CommandLines {
public:
    std::vector<ControlCommand> Feed(std::string_view bytes);

private:
    static constexpr std::size_t kMaxLine = 4096;  // a longer line is cut there
    std::string partial_;
};

}  // namespace sim
