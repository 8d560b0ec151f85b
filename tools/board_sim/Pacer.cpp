#include "tools/board_sim/Pacer.h"

#include <algorithm>
#include <limits>

namespace sim {

namespace {
constexpr std::uint64_t kBurstMs = 20;
}

Pacer::Pacer(std::uint32_t bitsPerSecond)
    : baud_(bitsPerSecond), cap_(std::max<std::uint64_t>(kByteCost, baud_ * kBurstMs)) {}

// In one millisecond the line carries baud/1000 bits, that is `baud` units of
// a thousandth of a bit; a byte costs 10 bits = 10000 such units.
void Pacer::Refill(std::uint64_t nowMs) {
    if (!started_) {
        started_ = true;
        lastMs_ = nowMs;
        credit_ = kByteCost;  // the first byte goes at once
        return;
    }
    if (nowMs > lastMs_) {
        const std::uint64_t elapsed = std::min<std::uint64_t>(nowMs - lastMs_, kBurstMs + 1);
        credit_ = std::min(cap_, credit_ + elapsed * baud_);
        lastMs_ = nowMs;
    }
}

std::size_t Pacer::Available(std::uint64_t nowMs) {
    if (!Paced()) return std::numeric_limits<std::size_t>::max();
    Refill(nowMs);
    return static_cast<std::size_t>(credit_ / kByteCost);
}

void Pacer::Consume(std::size_t bytes) {
    if (!Paced()) return;
    const std::uint64_t cost = bytes * kByteCost;
    credit_ = cost >= credit_ ? 0 : credit_ - cost;
}

std::uint64_t Pacer::NextByteAt(std::uint64_t nowMs) {
    if (!Paced()) return nowMs;
    Refill(nowMs);
    if (credit_ >= kByteCost) return nowMs;
    return nowMs + (kByteCost - credit_ + baud_ - 1) / baud_;
}

}  // namespace sim
