// The time the board has spent waiting on a line that stayed empty: the only
// time in which it can tell that the tool sent nothing. A record's time-out
// runs on this clock. Time the board spends elsewhere (writing its summary
// to a busy disk, waiting for a processor) counts for nothing, since bytes
// the tool sent meanwhile wait on the line; so does a wait ended by bytes,
// since when in it they came is unknown. A line that stays empty past a
// deadline is still seen: the wait for it ends empty. No I/O.
#pragma once

#include <cstdint>
#include <optional>

namespace sim {

class ListeningClock {
public:
    // The board starts waiting on the line at nowMs.
    void WaitStarted(std::uint64_t nowMs) { waitStartMs_ = nowMs; }
    // The wait ended at nowMs; bytesCame: the line had something to read.
    void WaitEnded(std::uint64_t nowMs, bool bytesCame);
    // Listening time so far.
    std::uint64_t now() const { return listenedMs_; }
    // Wall time from nowMs at which the clock reaches lineMs, if the board
    // starts waiting now and the line stays empty.
    std::uint64_t WallTimeOf(std::uint64_t lineMs, std::uint64_t nowMs) const;

private:
    std::uint64_t listenedMs_ = 0;
    std::optional<std::uint64_t> waitStartMs_;
};

}  // namespace sim
