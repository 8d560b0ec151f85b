// The pace of a serial line kept at this end, for a port whose bytes go into
// a socket that takes megabytes at once: what the line could have carried of
// the bytes handed over, at its speed (ten bits a byte), and so how many are
// still to go. No I/O: the time (monotonic nanoseconds) is passed in.
#pragma once

#include <cstdint>

namespace platform {

class LinePace {
public:
    static constexpr std::int64_t kBitsPerByte = 10;

    // Bits per second; 0 keeps no pace (every byte counts as gone at once).
    void SetBaud(std::uint32_t baud) { baud_ = baud; }
    std::uint32_t Baud() const { return baud_; }

    // `bytes` handed over at `nowNs`: they leave after what is still queued.
    void Handed(std::uint64_t bytes, std::int64_t nowNs);
    // The bytes the line could not have carried yet.
    std::uint32_t Queued(std::int64_t nowNs) const;
    // When the last byte handed over could have left (in the past once idle).
    std::int64_t IdleAtNs() const { return busyUntilNs_; }
    // When at most `queued` bytes will still be waiting.
    std::int64_t QueuedAtMostAtNs(std::uint32_t queued) const;
    // The line time of `bytes` at this speed.
    std::int64_t LineTimeNs(std::uint64_t bytes) const;

private:
    std::uint32_t baud_ = 0;
    std::int64_t busyUntilNs_ = 0;
};

}  // namespace platform
