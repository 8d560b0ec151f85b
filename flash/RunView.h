// What one board's run shows the user, and where: its console lines, its
// messages (status, dialog texts, the reason it failed), its state in the
// dialogue and its transfer's progress. One board writes to the standard
// streams as it always has (StreamView); a station's boards share a screen
// (StationScreen).
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "console/DisplayText.h"
#include "console/ProgressMeter.h"

namespace flash {

// Before every line of its own that orba-flash writes to standard error.
inline constexpr char kProgramMark[] = "orba-flash: ";

class RunView {
public:
    virtual ~RunView() = default;
    virtual void ConsoleLine(const std::string& line) = 0;
    // A status line, a dialog's text, why the run failed.
    virtual void Message(const std::string& text) = 0;
    // Where the board is in the dialogue ("armed", "Erase start !", ...).
    virtual void State(std::string_view /*state*/) {}
    virtual void TransferStart(std::uint64_t total, std::uint64_t nowMs) = 0;
    virtual void Progress(std::uint64_t sent, std::uint64_t nowMs) = 0;
    virtual void TransferEnd(std::uint64_t sent, std::uint64_t nowMs) = 0;
};

// One board: console lines to `out` (as text on a terminal, never as the
// bytes that would drive it; as received elsewhere), the rest to `err`
// after "orba-flash: ", the progress one line that rewrites itself on a
// terminal.
class StreamView final : public RunView {
public:
    StreamView(bool errIsTerminal, std::ostream& out, bool outIsTerminal, std::ostream& err)
        : out_(out),
          outIsTerminal_(outIsTerminal),
          err_(err),
          progress_(errIsTerminal ? console::ProgressMeter::Mode::Terminal : console::ProgressMeter::Mode::Plain,
                    kProgramMark) {}

    void ConsoleLine(const std::string& line) override {
        err_ << progress_.Clear() << std::flush;
        out_ << console::BoardTextFor(outIsTerminal_, line) << '\n' << std::flush;
    }
    void Message(const std::string& text) override {
        err_ << progress_.Clear() << kProgramMark << text << std::endl;
    }
    void TransferStart(std::uint64_t total, std::uint64_t nowMs) override {
        err_ << progress_.Start(total, nowMs) << std::flush;
    }
    void Progress(std::uint64_t sent, std::uint64_t nowMs) override {
        const std::string text = progress_.Update(sent, nowMs);
        if (!text.empty()) err_ << text << std::flush;
    }
    void TransferEnd(std::uint64_t sent, std::uint64_t nowMs) override {
        err_ << progress_.Finish(sent, nowMs) << std::flush;
    }

private:
    std::ostream& out_;
    bool outIsTerminal_;
    std::ostream& err_;
    console::ProgressMeter progress_;
};

}  // namespace flash
