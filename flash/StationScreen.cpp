/*
 * Keeps one row of text per board and shows the rows as a block at the bottom of a terminal, or
 * writes plain lines elsewhere. The runs call their BoardView, which changes its own row and then
 * asks the screen to redraw, or passes a finished line to Above. Erase and Draw work as a pair
 * through drawn_, the number of block lines above the cursor, so anything else written to the
 * terminal in between has to go through Above. After Close the block is no longer touched.
 */
#include "flash/StationScreen.h"

#include <algorithm>

#include "console/DisplayText.h"
#include "console/TerminalControls.h"

namespace flash {
namespace {

using console::ProgressMeter;
// The board's text is hostile: no control character reaches the terminal
// through a status line.
using console::TerminalText;

// Cut to `width` characters of UTF-8 text, never inside a character.
std::string Cut(std::string text, std::size_t width) {
    std::size_t chars = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        // Bytes of the form 10xxxxxx continue a character and are not counted. With width 2, "né!"
        // is cut at byte 3, before the "!", and keeps both bytes of the "é".
        if ((static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) continue;
        if (++chars > width) {
            text.resize(at);
            break;
        }
    }
    return text;
}

}  // namespace

class StationScreen::BoardView final : public RunView {
public:
    // Mark() already reads the board's row while meter_ is being set up, so screen_ and index_
    // must stay declared before meter_, and the row must exist before its view.
    BoardView(StationScreen& screen, std::size_t index)
        : screen_(screen), index_(index), meter_(ProgressMeter::Mode::Plain, Mark()) {}

    void ConsoleLine(const std::string& line) override {
        screen_.Above(screen_.out_, Port() + ": " + console::BoardTextFor(screen_.outIsTerminal_, line) + "\n");
    }
    void Message(const std::string& text) override {
        if (screen_.mode_ == Mode::Plain) {
            screen_.Above(screen_.err_, Mark() + text + "\n");
            return;
        }
        Row().state = TerminalText(text);
        screen_.Changed(true);
    }
    void State(std::string_view state) override {
        if (screen_.mode_ == Mode::Plain) return;
        Row().state = TerminalText(state);
        // RowText prefers progress to state, so the new state would stay hidden without this.
        Row().progress.clear();
        screen_.Changed(true);
    }
    void TransferStart(std::uint64_t total, std::uint64_t nowMs) override {
        total_ = total;
        startMs_ = nowMs;
        if (screen_.mode_ == Mode::Plain) Plain(meter_.Start(total, nowMs));
        else Bar(0, nowMs, true);
    }
    void Progress(std::uint64_t sent, std::uint64_t nowMs) override {
        if (screen_.mode_ == Mode::Plain) Plain(meter_.Update(sent, nowMs));
        else Bar(sent, nowMs, false);
    }
    void TransferEnd(std::uint64_t sent, std::uint64_t nowMs) override {
        if (screen_.mode_ == Mode::Plain) Plain(meter_.Finish(sent, nowMs));
        else Bar(sent, nowMs, true);
    }

private:
    StationScreen::Row& Row() { return screen_.rows_[index_]; }
    const std::string& Port() { return Row().port; }
    // A plain line's start: the port after the program's name.
    std::string Mark() { return kProgramMark + Port() + ": "; }

    void Plain(const std::string& text) {
        if (!text.empty()) screen_.Above(screen_.err_, text);
    }

    void Bar(std::uint64_t sent, std::uint64_t nowMs, bool always) {
        // The row is updated even when the redraw is put off, so the next draw, whichever board
        // causes it, shows the latest count. Reaching the total is drawn at once.
        Row().progress = ProgressMeter::Describe(sent, total_, nowMs - startMs_, true);
        screen_.Changed(always || sent == total_);
    }

    StationScreen& screen_;
    std::size_t index_;
    ProgressMeter meter_;
    std::uint64_t total_ = 0;
    std::uint64_t startMs_ = 0;
};

// The width is raised to at least 20, so width_ - 1 in Draw cannot wrap below zero.
StationScreen::StationScreen(Mode mode, const std::vector<std::string>& ports, std::ostream& out, bool outIsTerminal,
                             std::ostream& err, std::size_t width)
    : mode_(mode), out_(out), outIsTerminal_(outIsTerminal), err_(err), width_(std::max<std::size_t>(width, 20)) {
    for (const std::string& port : ports) {
        rows_.push_back({TerminalText(port), "opening", {}, false});
        // Measured on the cleaned name, the same text that RowText pads.
        portWidth_ = std::max(portWidth_, rows_.back().port.size());
    }
    for (std::size_t i = 0; i < ports.size(); ++i) views_.push_back(std::make_unique<BoardView>(*this, i));
    if (mode_ == Mode::Terminal) Changed(true);
}

// Defined here, where BoardView is complete, as destroying the unique_ptrs in views_ requires.
StationScreen::~StationScreen() = default;

RunView& StationScreen::Board(std::size_t index) { return *views_.at(index); }

// On a terminal the outcome replaces any progress left in the row. In plain mode nothing is
// written here.
void StationScreen::Outcome(std::size_t index, const std::string& text) {
    Row& row = rows_.at(index);
    row.state = TerminalText(text);
    row.progress.clear();
    row.done = true;
    if (mode_ == Mode::Terminal) Changed(true);
}

void StationScreen::Close() {
    if (closed_) return;
    closed_ = true;
    // Drawn once more whatever the redraw interval, so that changes held back by it are not lost.
    if (mode_ == Mode::Terminal) err_ << Erase() << Draw() << std::flush;
    drawn_ = 0;
}

void StationScreen::Above(std::ostream& stream, const std::string& text) {
    if (mode_ == Mode::Terminal && !closed_) {
        // Flushed before the text goes out: `stream` may be another stream to the same terminal,
        // and the text must not arrive while the block still stands there.
        err_ << Erase() << std::flush;
        stream << text << std::flush;
        err_ << Draw() << std::flush;
        return;
    }
    stream << text << std::flush;
}

void StationScreen::Changed(bool always) {
    if (closed_) return;
    const Clock::time_point now = Clock::now();
    // Skipping loses nothing, as the rows keep the change. With no block on the screen there is no
    // wait.
    if (!always && drawn_ > 0 && now - lastDraw_ < kStationRedraw) return;
    // Erase has to run first, since Draw sets drawn_ anew; the operands of << are evaluated left
    // to right since C++17.
    err_ << Erase() << Draw() << std::flush;
}

// Back to the block's first line, and everything from there cleared.
std::string StationScreen::Erase() {
    if (drawn_ == 0) return {};
    std::string text = console::LinesUp(drawn_) + std::string(console::kClearBelow);
    drawn_ = 0;
    return text;
}

std::string StationScreen::Draw() {
    std::string text;
    // One column stays free, so 80 columns show at most 79 characters. A row that wrapped would
    // take two lines, and Erase, which goes up one line per row, would stop short of the block's
    // top.
    for (const Row& row : rows_) text += Cut(RowText(row), width_ - 1) + std::string(console::kClearToEnd) + "\n";
    drawn_ = rows_.size();
    lastDraw_ = Clock::now();
    return text;
}

std::string StationScreen::RowText(const Row& row) const {
    // Ports COM3 and COM12 make portWidth_ 5, so COM3 is followed by 3 spaces and COM12 by 2.
    std::string text = row.port + std::string(portWidth_ - row.port.size() + 2, ' ');
    text += row.progress.empty() ? row.state : row.progress;
    return text;
}

}  // namespace flash
