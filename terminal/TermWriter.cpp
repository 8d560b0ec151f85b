#include "terminal/TermWriter.h"

#include "terminal/BoardText.h"

namespace terminal {
namespace {

// Back to the line's start, and the line erased to its end.
constexpr std::string_view kEraseLine = "\r\x1b[K";

}  // namespace

TermWriter::TermWriter(std::ostream& board, std::ostream& tool, bool escape, bool rewriting)
    : board_(board), tool_(tool), escape_(escape), rewriting_(rewriting) {}

void TermWriter::ClearProgress() {
    if (!progressShown_) return;
    progressShown_ = false;
    tool_ << kEraseLine << std::flush;
}

// Not flushed: Flush sends the lines of a pass together.
void TermWriter::BoardLine(std::string_view bytes) {
    ClearProgress();
    if (escape_)
        board_ << TerminalText(bytes);
    else
        board_ << bytes;
    board_ << '\n';
}

void TermWriter::Flush() { board_.flush(); }

// The board's lines before the tool's, when they go apart.
void TermWriter::FlushBoardBeforeTool() {
    if (&board_ != &tool_) board_.flush();
}

// The tool's texts are ours, but a dialog's may name what a file held.
void TermWriter::ToolLine(std::string_view text) {
    FlushBoardBeforeTool();
    ClearProgress();
    tool_ << kToolPrefix << TerminalText(text) << '\n' << std::flush;
}

void TermWriter::Progress(std::string_view text) {
    if (!rewriting_) return;
    FlushBoardBeforeTool();
    tool_ << kEraseLine << kToolPrefix << TerminalText(text) << std::flush;
    progressShown_ = true;
}

void TermWriter::EndProgress() { ClearProgress(); }

}  // namespace terminal
