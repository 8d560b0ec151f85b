#include "tools/board_sim/Pacer.h"

#include <limits>

namespace sim {

Pacer::Pacer(std::uint32_t bitsPerSecond) : baud_(bitsPerSecond) {}

// Byte n passes at t0 + n x 10000/baud ms, so by nowMs bytes 0..floor((nowMs
// - t0) x baud / 10000) may have passed. Whole milliseconds and bits: exact.
std::uint64_t Pacer::Allowed(std::uint64_t nowMs) const {
    const std::uint64_t elapsed = nowMs > spellStartMs_ ? nowMs - spellStartMs_ : 0;
    return elapsed * baud_ / (kBitsPerByte * 1000) + 1;
}

std::size_t Pacer::Available(std::uint64_t nowMs) {
    if (!Paced()) return std::numeric_limits<std::size_t>::max();
    if (busy_ && readySince_ && nowMs > *readySince_ + kIdleMs) busy_ = false;  // the line stood idle
    std::uint64_t offer = 1;  // no spell: the next byte passes at once and starts one
    if (busy_) {
        const std::uint64_t mostOwed = kMaxLagMs * baud_ / (kBitsPerByte * 1000) + 1;
        if (Allowed(nowMs) > spellBytes_ + mostOwed) {
            // The taker stayed away for long: keep kMaxLagMs of the lag.
            spellStartMs_ = nowMs - kMaxLagMs;
            spellBytes_ = 0;
        }
        offer = Allowed(nowMs) > spellBytes_ ? Allowed(nowMs) - spellBytes_ : 0;
    }
    offered_ = static_cast<std::size_t>(offer);
    offeredAtMs_ = nowMs;
    if (offer > 0 && !readySince_) readySince_ = nowMs;
    return offered_;
}

void Pacer::Consume(std::size_t bytes) {
    if (!Paced() || bytes == 0) return;
    if (!busy_) {
        busy_ = true;
        spellStartMs_ = offeredAtMs_;
        spellBytes_ = 0;
    }
    spellBytes_ += bytes;
    readySince_.reset();
    if (bytes < offered_) busy_ = false;  // the sender ran dry: the next byte starts a new spell
    offered_ = 0;
}

std::uint64_t Pacer::NextByteAt(std::uint64_t nowMs) const {
    if (!Paced() || !busy_ || Allowed(nowMs) > spellBytes_) return nowMs;
    // The first time at which Allowed exceeds spellBytes_.
    const std::uint64_t bits = spellBytes_ * kBitsPerByte * 1000;
    return spellStartMs_ + (bits + baud_ - 1) / baud_;
}

}  // namespace sim
