// When the simulated board pulls its own cable (--unplug-after) and plugs it
// back in (--replug-after). No I/O here: the loop asks how many received
// bytes the monitor may take at once, so the cut lands exactly after the
// chosen image byte, and time comes in with every call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "tools/board_sim/BootMonitor.h"

namespace sim {

class UnplugTrigger {
public:
    // afterImageBytes: unplug once the monitor has taken that many bytes of
    // an image (bytes after the 'L' command; 0 cuts right after the 'L').
    // It fires once a run, in the first transfer that gets that far.
    // replugAfterMs: plug back in that long after the automatic unplug;
    // without it the board stays unplugged until told.
    UnplugTrigger(std::optional<std::uint64_t> afterImageBytes, std::optional<std::uint32_t> replugAfterMs);

    bool armed() const { return armed_; }

    // How many of `available` received bytes to hand the monitor in one go
    // before calling Fire: all of them unless armed; one at a time outside
    // a transfer (any byte may be the 'L' that starts one); inside, up to
    // the byte that ends the allowance. At least one when available > 0.
    std::size_t Allowance(const BootMonitor& monitor, std::size_t available) const;

    // After the monitor took bytes: true, once, when the board must be
    // unplugged now. Starts the replug clock if there is one.
    bool Fire(const BootMonitor& monitor, std::uint64_t nowMs);

    // When the board plugs itself back in, if it is to.
    std::optional<std::uint64_t> ReplugDue() const { return replugAt_; }
    // True, once, when that time has come.
    bool ReplugNow(std::uint64_t nowMs);
    // Plugged back in by hand: nothing left to do by itself.
    void CancelReplug() { replugAt_.reset(); }

private:
    std::optional<std::uint64_t> afterImageBytes_;
    std::optional<std::uint32_t> replugAfterMs_;
    bool armed_;
    std::optional<std::uint64_t> replugAt_;
};

}  // namespace sim
