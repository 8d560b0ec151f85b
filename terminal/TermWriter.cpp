#include "terminal/TermWriter.h"

#include <utility>

#include "console/DisplayText.h"
#include "console/TerminalControls.h"

namespace terminal {

using console::kEraseLine;

TermWriter::TermWriter(std::ostream& board, std::ostream& tool, bool escape, bool rewriting)
    : board_(board), tool_(tool), escape_(escape), rewriting_(rewriting) {}

void TermWriter::ClearProgress() {
    if (!progressShown_) return;
    progressShown_ = false;
    tool_ << kEraseLine << std::flush;
}

// An echoed line being typed ends where anything else is written.
void TermWriter::EndEcho() {
    if (!echoOpen_) return;
    echoOpen_ = false;
    board_ << '\n';
    Log(std::exchange(echoed_, {}));
}

void TermWriter::Log(std::string_view line) {
    if (!log_) return;
    if (const auto problem = log_->Line(line)) {
        log_ = nullptr;
        ToolLine(*problem);
    }
}

// Not flushed: Flush sends the lines of a pass together. The log is given
// the text as shown, made safe whatever the screen is: a log is read in a
// terminal later.
void TermWriter::BoardLine(std::string_view bytes, const Arrival& arrival) {
    ClearProgress();
    EndEcho();
    std::string stamp;
    if (stamps_ == Stamps::Wall) stamp = WallStamp(arrival.clock);
    if (stamps_ == Stamps::SincePrevious)
        stamp = DeltaStamp(previousMs_ && arrival.steadyMs > *previousMs_ ? arrival.steadyMs - *previousMs_ : 0);
    if (stamps_ != Stamps::Off) previousMs_ = arrival.steadyMs;
    if (hex_) {
        const std::string line = stamp + HexText(bytes);
        board_ << line << '\n';
        Log(line);
        return;
    }
    board_ << stamp << console::BoardTextFor(escape_, bytes) << '\n';
    if (log_) Log(stamp + console::TerminalText(bytes));
}

void TermWriter::Flush() { board_.flush(); }

// The board's lines before the tool's, when they go apart.
void TermWriter::FlushBoardBeforeTool() {
    if (&board_ != &tool_) board_.flush();
}

// The tool's texts are ours, but a dialog's may name what a file held.
void TermWriter::ToolLine(std::string_view text) {
    EndEcho();
    FlushBoardBeforeTool();
    ClearProgress();
    std::string line(kToolPrefix);
    line += console::TerminalText(text);
    tool_ << line << '\n' << std::flush;
    Log(line);
}

void TermWriter::Progress(std::string_view text) {
    if (!rewriting_) return;
    EndEcho();
    FlushBoardBeforeTool();
    tool_ << kEraseLine << kToolPrefix << console::TerminalText(text) << std::flush;
    progressShown_ = true;
}

void TermWriter::EndProgress() { ClearProgress(); }

// Shown at once: the typist is waiting for it. What a key sends at once (a
// character's UTF-8 bytes) arrives together and is shown as one.
void TermWriter::Echo(std::string_view bytes) {
    ClearProgress();
    while (!bytes.empty()) {
        const std::size_t end = bytes.find_first_of("\r\n");
        const std::string shown = console::TerminalText(bytes.substr(0, end));
        echoed_ += shown;
        board_ << shown;
        echoOpen_ = true;
        if (end == std::string_view::npos) break;
        EndEcho();
        bytes.remove_prefix(end + 1);
    }
    board_.flush();
}

}  // namespace terminal
