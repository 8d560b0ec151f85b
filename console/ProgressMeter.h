// A transfer's progress as the command-line programs show it: "42%
// 12345/29388 bytes  5.6 KiB/s  0:03 left", after a bar where asked. On a
// terminal, one line that rewrites itself, drawn again at most every
// kRedrawMs and at the end; elsewhere (a CI log), a plain line at every
// tenth of the image. No I/O: the caller writes what it is given, and the
// time comes in with every call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace console {

class ProgressMeter {
public:
    enum class Mode { Terminal, Plain };
    static constexpr std::uint64_t kRedrawMs = 100;

    // `mark` starts every line the meter writes (the program's name);
    // `bar`: a bar of the image sent stands before the numbers.
    ProgressMeter(Mode mode, std::string mark, bool bar = false);

    // For a caller that writes the meter's lines as they are given:
    // A transfer of `total` bytes starts.
    std::string Start(std::uint64_t total, std::uint64_t nowMs);
    // `sent` bytes of it are out; what to write now (often nothing).
    std::string Update(std::uint64_t sent, std::uint64_t nowMs);
    // It ended, whole or cut short: the last state, and the line closed.
    std::string Finish(std::uint64_t sent, std::uint64_t nowMs);
    // Other text is about to go to the terminal: the line is cleared (and
    // drawn again at the next update).
    std::string Clear();

    // For a caller that draws the line itself: the transfer starts, and
    // the line's text (without the mark) whenever it is due.
    void Begin(std::uint64_t total, std::uint64_t nowMs);
    std::optional<std::string> Due(std::uint64_t sent, std::uint64_t nowMs);
    bool Begun() const { return active_; }

    // "  42%  12345/29388 bytes  5.6 KiB/s  0:03 left"; with `bar`,
    // "[########------------]  42%  ...".
    static std::string Describe(std::uint64_t sent, std::uint64_t total, std::uint64_t elapsedMs, bool bar = false);

private:
    std::string Text(std::uint64_t sent, std::uint64_t nowMs);

    Mode mode_;
    std::string mark_;
    bool bar_;
    std::uint64_t total_ = 0;
    std::uint64_t startMs_ = 0;
    std::uint64_t lastDrawMs_ = 0;
    int lastTenth_ = -1;  // plain: the last tenth written
    bool shown_ = false;  // terminal: a line is on the screen
    bool active_ = false;
};

}  // namespace console
