// What orba-term writes: the board's lines, the tool's own lines
// ("[orba] Connected, Press reset key"), the keys typed when echoed and, on a
// terminal, one progress line that rewrites itself. Lines are written whole,
// so a tool line never splits a board line; the progress line is erased
// before anything else is written and drawn again by the next update; an
// echoed line still being typed is ended first. The board's lines wait in
// the stream until Flush (or a tool line): one write for a burst of them,
// not one each. A board line is shown as text or as hex, after the time it
// came when timestamps are on; every line shown (not the progress) also
// goes to the log. No I/O but the streams and the log; the time is passed in.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "terminal/BoardText.h"
#include "terminal/LogFile.h"

namespace terminal {

inline constexpr std::string_view kToolPrefix = "[orba] ";

// When a line's first byte came: the local time of day, and a steady count
// of milliseconds for the time between lines.
struct Arrival {
    ClockTime clock;
    std::uint64_t steadyMs = 0;
};

class TermWriter {
public:
    // `board` takes the board's lines, `tool` the tool's (the same stream on
    // a terminal). `escape`: the board's bytes are made safe for a terminal
    // (console::TerminalText); otherwise they go out as received. `rewriting`: the
    // progress line is drawn; otherwise it is left out.
    TermWriter(std::ostream& board, std::ostream& tool, bool escape, bool rewriting);

    void BoardLine(std::string_view bytes, const Arrival& arrival = {});
    // The board's lines written so far go out.
    void Flush();
    void ToolLine(std::string_view text);
    // The progress line's new text (without the prefix).
    void Progress(std::string_view text);
    // The progress line goes; the next Progress starts a new one.
    void EndProgress();
    // Keys sent to the board, shown as typed: a carriage return or a line
    // feed ends the echoed line.
    void Echo(std::string_view bytes);

    // The first line after the times are turned on is +0 since the last.
    void SetStamps(Stamps stamps) {
        stamps_ = stamps;
        if (stamps == Stamps::Off) previousMs_.reset();
    }
    Stamps StampsShown() const { return stamps_; }
    void SetHex(bool hex) { hex_ = hex; }
    bool Hex() const { return hex_; }
    // Every line shown from now on is also written there; a log that fails
    // is told once as a tool line and given up.
    void SetLog(LogFile* log) { log_ = log; }

private:
    void ClearProgress();
    void EndEcho();
    void FlushBoardBeforeTool();
    void Log(std::string_view line);

    std::ostream& board_;
    std::ostream& tool_;
    bool escape_;
    bool rewriting_;
    bool progressShown_ = false;
    Stamps stamps_ = Stamps::Off;
    bool hex_ = false;
    LogFile* log_ = nullptr;
    std::optional<std::uint64_t> previousMs_;
    // The echoed line typed so far, as shown; open while it has not ended.
    std::string echoed_;
    bool echoOpen_ = false;
};

}  // namespace terminal
