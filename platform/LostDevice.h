// What is kept of a device that has gone while its handle stays open: when
// to look for it again and which failures to look for it are worth telling.
// No I/O: the time is passed in.
#pragma once

#include <cstdint>
#include <string>

#include "platform/PortTypes.h"

namespace platform {

class LostDevice {
public:
    // A returning adapter needs a moment to reappear; trying more often would
    // only burn time on a path that is not there yet.
    static constexpr std::uint32_t kRetryPeriodMs = 250;

    explicit LostDevice(std::uint32_t lostAtMs) : lastTryMs_(lostAtMs) {}

    // True once kRetryPeriodMs have passed since the loss or the last try
    // (on the wrapping millisecond clock).
    bool RetryDue(std::uint32_t nowMs) const { return nowMs - lastTryMs_ >= kRetryPeriodMs; }

    // Records a try that failed; true if its reason should be told. Absence
    // is what a lost device is expected to be and is never told; any other
    // reason is told once, not at every try.
    bool TryFailed(std::uint32_t nowMs, const OpenFailure& why);

private:
    std::uint32_t lastTryMs_;
    std::string toldText_;
};

}  // namespace platform
