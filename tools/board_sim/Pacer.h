// Paces one direction of the simulated line at a baud rate, 10 bits a byte
// (start, 8 data, stop). Credit builds up with time, capped at a short burst
// so a quiet spell does not let a flood through afterwards.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sim {

class Pacer {
public:
    // 0 bits/s: no pacing.
    explicit Pacer(std::uint32_t bitsPerSecond);

    bool Paced() const { return baud_ != 0; }
    // Bytes that may pass at nowMs (a large number when not paced).
    std::size_t Available(std::uint64_t nowMs);
    void Consume(std::size_t bytes);
    // The earliest time at which at least one byte may pass.
    std::uint64_t NextByteAt(std::uint64_t nowMs);

private:
    void Refill(std::uint64_t nowMs);

    static constexpr std::uint64_t kByteCost = 10 * 1000;  // 10 bits, in thousandths of a bit
    std::uint64_t baud_;
    std::uint64_t credit_ = 0;  // in bits x 1000
    std::uint64_t cap_;
    std::uint64_t lastMs_ = 0;
    bool started_ = false;
};

}  // namespace sim
