// Paces one direction of the simulated line at a baud rate, 10 bits a byte
// (start, 8 data, stop), by deadlines: within a busy spell of the line, byte
// n (from 0) may pass at t0 + n x byte time, t0 being when the spell's first
// byte passed. The sums are exact (no fraction of a byte time is lost however
// the taker's wake-ups fall), and a taker that comes late catches up with the
// bytes that were waiting. A spell ends when the line stands idle, and the
// next byte then starts a new one, so a quiet spell lets no flood through
// afterwards:
//  - the sender ran dry: a take smaller than what was offered;
//  - the taker was ready (offered bytes) and took none for kIdleMs (longer
//    than a busy machine keeps a ready process waiting for a processor, as
//    a rule, and no longer than the burst the pacer has always allowed);
//  - the schedule lags the clock by more than kMaxLagMs (a taker that never
//    came for a long time): the lag is cut to that.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace sim {

class Pacer {
public:
    static constexpr std::uint64_t kIdleMs = 20;
    static constexpr std::uint64_t kMaxLagMs = 100;

    // 0 bits/s: no pacing.
    explicit Pacer(std::uint32_t bitsPerSecond);

    bool Paced() const { return baud_ != 0; }
    // Bytes that may pass at nowMs (a large number when not paced): an offer
    // to the taker, who then takes some or none of them.
    std::size_t Available(std::uint64_t nowMs);
    // `bytes` passed, just after the last Available.
    void Consume(std::size_t bytes);
    // The earliest time at which at least one byte may pass.
    std::uint64_t NextByteAt(std::uint64_t nowMs) const;

private:
    // Bytes of the running spell allowed to have passed by nowMs.
    std::uint64_t Allowed(std::uint64_t nowMs) const;

    static constexpr std::uint64_t kBitsPerByte = 10;
    std::uint64_t baud_;
    bool busy_ = false;                       // a spell is running
    std::uint64_t spellStartMs_ = 0;          // t0
    std::uint64_t spellBytes_ = 0;            // passed in this spell
    std::uint64_t offeredAtMs_ = 0;           // when the last offer was made
    std::size_t offered_ = 0;                 // what it offered
    std::optional<std::uint64_t> readySince_;  // offered since then, nothing taken
};

}  // namespace sim
