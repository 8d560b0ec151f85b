// What orba-term writes: the board's lines, the tool's own lines
// ("[orba] Connected, Press reset key") and, on a terminal, one progress
// line that rewrites itself. Lines are written whole, so a tool line never
// splits a board line; the progress line is erased before anything else is
// written and drawn again by the next update. The board's lines wait in the
// stream until Flush (or a tool line): one write for a burst of them, not
// one each. No I/O but the two streams.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

namespace terminal {

inline constexpr std::string_view kToolPrefix = "[orba] ";

class TermWriter {
public:
    // `board` takes the board's lines, `tool` the tool's (the same stream on
    // a terminal). `escape`: the board's bytes are made safe for a terminal
    // (TerminalText); otherwise they go out as received. `rewriting`: the
    // progress line is drawn; otherwise it is left out.
    TermWriter(std::ostream& board, std::ostream& tool, bool escape, bool rewriting);

    void BoardLine(std::string_view bytes);
    // The board's lines written so far go out.
    void Flush();
    void ToolLine(std::string_view text);
    // The progress line's new text (without the prefix).
    void Progress(std::string_view text);
    // The progress line goes; the next Progress starts a new one.
    void EndProgress();

private:
    void ClearProgress();
    void FlushBoardBeforeTool();

    std::ostream& board_;
    std::ostream& tool_;
    bool escape_;
    bool rewriting_;
    bool progressShown_ = false;
};

}  // namespace terminal
