/*
 * Decides at which byte the cable is pulled and when it goes back in. The caller asks Allowance,
 * hands the monitor at most that many bytes, then calls Fire, which disarms the trigger and may
 * set the time ReplugNow later consumes.
 */
#include "tools/board_sim/UnplugTrigger.h"

#include <algorithm>

namespace sim {

UnplugTrigger::UnplugTrigger(std::optional<std::uint64_t> afterImageBytes, std::optional<std::uint32_t> replugAfterMs)
    : afterImageBytes_(afterImageBytes), replugAfterMs_(replugAfterMs), armed_(afterImageBytes.has_value()) {}

std::size_t UnplugTrigger::Allowance(const BootMonitor& monitor, std::size_t available) const {
    if (!armed_ || available == 0) return available;
    if (monitor.state() != BootMonitor::State::Receive) return 1;
    const std::uint64_t taken = monitor.transferBytes();
    const std::uint64_t left = taken < *afterImageBytes_ ? *afterImageBytes_ - taken : 0;
    // With a target of 100, 90 taken and 64 available, this gives 10. The lower bound of 1 keeps
    // input moving when nothing is left.
    return static_cast<std::size_t>(std::clamp<std::uint64_t>(left, 1, available));
}

bool UnplugTrigger::Fire(const BootMonitor& monitor, std::uint64_t nowMs) {
    if (!armed_) return false;
    const std::uint64_t taken = monitor.transferBytes();
    // A transfer under way, or one that ended on exactly the chosen byte.
    const bool transferSeen = monitor.state() == BootMonitor::State::Receive || taken > 0;
    // With a target of 0 the count alone would fire before a transfer had begun.
    if (!transferSeen || taken < *afterImageBytes_) return false;
    armed_ = false;
    if (replugAfterMs_) replugAt_ = nowMs + *replugAfterMs_;
    return true;
}

bool UnplugTrigger::ReplugNow(std::uint64_t nowMs) {
    if (!replugAt_ || nowMs < *replugAt_) return false;
    replugAt_.reset();
    return true;
}

}  // namespace sim
