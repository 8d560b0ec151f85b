// The transfer's progress as text for standard error. On a terminal, one
// line that rewrites itself (at most every kRedrawMs); elsewhere (a CI log),
// a plain line at every tenth of the image. No I/O: the caller writes what
// it is given, and the time comes in with every call.
#pragma once

#include <cstdint>
#include <string>

namespace flash {

class ProgressMeter {
public:
    enum class Mode { Terminal, Plain };
    static constexpr std::uint64_t kRedrawMs = 100;

    explicit ProgressMeter(Mode mode) : mode_(mode) {}

    // A transfer of `total` bytes starts.
    std::string Start(std::uint64_t total, std::uint64_t nowMs);
    // `sent` bytes of it are out; what to write now (often nothing).
    std::string Update(std::uint64_t sent, std::uint64_t nowMs);
    // It ended, whole or cut short: the last state, and the line closed.
    std::string Finish(std::uint64_t sent, std::uint64_t nowMs);
    // Other text is about to go to the terminal: the line is cleared (and
    // drawn again at the next update).
    std::string Clear();

    // "  42%  12345/29388 bytes  5.6 KiB/s  0:03 left"
    static std::string Describe(std::uint64_t sent, std::uint64_t total, std::uint64_t elapsedMs);

private:
    std::string Draw(std::uint64_t sent, std::uint64_t nowMs);

    Mode mode_;
    std::uint64_t total_ = 0;
    std::uint64_t startMs_ = 0;
    std::uint64_t lastDrawMs_ = 0;
    int lastTenth_ = -1;   // plain mode: the last tenth written
    bool shown_ = false;   // terminal mode: a line is on the screen
    bool active_ = false;
};

}  // namespace flash
