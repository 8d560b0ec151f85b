/*
 * Adds up only waits that ended empty; WallTimeOf adds the listening time still lacking to nowMs,
 * or nothing once lineMs is reached.
 */
#include "tools/board_sim/ListeningClock.h"

namespace sim {

void ListeningClock::WaitEnded(std::uint64_t nowMs, bool bytesCame) {
    if (!waitStartMs_) return;
    if (!bytesCame && nowMs > *waitStartMs_) listenedMs_ += nowMs - *waitStartMs_;
    waitStartMs_.reset();
}

std::uint64_t ListeningClock::WallTimeOf(std::uint64_t lineMs, std::uint64_t nowMs) const {
    return lineMs <= listenedMs_ ? nowMs : nowMs + (lineMs - listenedMs_);
}

}  // namespace sim
