// What a station's boards show while they flash together. On a terminal,
// one line per board at the bottom that rewrites itself (its port, its
// state in the dialogue or its progress, then its outcome), with the
// boards' console lines written above the block, each after its port.
// Elsewhere (a CI log), plain lines, each after its port. Console lines go
// to `out`, everything else to `err`.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "flash/RunView.h"

namespace flash {

class StationScreen {
public:
    enum class Mode { Terminal, Plain };
    // A terminal's lines are cut to `width` columns, so that none wraps and
    // the block can be found again. `outIsTerminal`: the boards' console
    // lines are shown as text there, never as the bytes that would drive
    // it; elsewhere (a log) they go out as received.
    StationScreen(Mode mode, const std::vector<std::string>& ports, std::ostream& out, bool outIsTerminal,
                  std::ostream& err, std::size_t width = 80);
    ~StationScreen();
    StationScreen(const StationScreen&) = delete;
    StationScreen& operator=(const StationScreen&) = delete;

    // Board `index`'s view, for its run.
    RunView& Board(std::size_t index);
    // The board's line ends with its outcome.
    void Outcome(std::size_t index, const std::string& text);
    // The block is left as it is; what follows goes below it.
    void Close();

private:
    class BoardView;
    friend class BoardView;
    struct Row {
        std::string port;
        std::string state;
        std::string progress;  // while a transfer goes on
        bool done = false;
    };
    using Clock = std::chrono::steady_clock;

    void Above(std::ostream& stream, const std::string& text);
    void Changed(bool always);
    std::string Erase();
    std::string Draw();
    std::string RowText(const Row& row) const;

    Mode mode_;
    std::ostream& out_;
    bool outIsTerminal_;
    std::ostream& err_;
    std::size_t width_;
    std::size_t portWidth_ = 0;
    std::vector<Row> rows_;
    std::vector<std::unique_ptr<BoardView>> views_;
    std::size_t drawn_ = 0;  // terminal: rows on the screen above the cursor
    Clock::time_point lastDraw_{};
    bool closed_ = false;
};

// Whether a line's redraw is due: at most every ProgressMeter::kRedrawMs.
inline constexpr std::chrono::milliseconds kStationRedraw{console::ProgressMeter::kRedrawMs};

}  // namespace flash
