/*
 * Models the line as one moment, busyUntilNs_, when the last byte handed over is through; queue
 * lengths are worked out from it.
 */
#include "platform/net/LinePace.h"

#include <algorithm>

namespace platform {
namespace {

constexpr std::int64_t kNsPerSecond = 1'000'000'000;

}  // namespace

std::int64_t LinePace::LineTimeNs(std::uint64_t bytes) const {
    if (baud_ == 0) return 0;
    // Rounded up, so the pace never runs ahead of the line.
    const unsigned __int128 bitNs = static_cast<unsigned __int128>(bytes) * kBitsPerByte * kNsPerSecond;
    // One byte at 9600 baud takes 1,041,667 ns, up from 1,041,666.67.
    return static_cast<std::int64_t>((bitNs + baud_ - 1) / baud_);
}

void LinePace::Handed(std::uint64_t bytes, std::int64_t nowNs) {
    if (baud_ == 0) {
        busyUntilNs_ = nowNs;
        return;
    }
    // An idle line starts from now, so unused time earns no credit; a busy one adds to its end.
    busyUntilNs_ = std::max(busyUntilNs_, nowNs) + LineTimeNs(bytes);
}

std::uint32_t LinePace::Queued(std::int64_t nowNs) const {
    if (baud_ == 0 || busyUntilNs_ <= nowNs) return 0;
    const unsigned __int128 bitNs = static_cast<unsigned __int128>(busyUntilNs_ - nowNs) * baud_;
    const unsigned __int128 unit = static_cast<unsigned __int128>(kBitsPerByte) * kNsPerSecond;
    // A byte partly sent still counts as queued.
    const unsigned __int128 bytes = (bitNs + unit - 1) / unit;
    return bytes > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(bytes);
}

std::int64_t LinePace::QueuedAtMostAtNs(std::uint32_t queued) const {
    return busyUntilNs_ - LineTimeNs(queued);
}

}  // namespace platform
