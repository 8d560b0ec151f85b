/*
 * Restarts the retry period at each failed try and filters which failures are told.
 */
#include "platform/LostDevice.h"

namespace platform {

bool LostDevice::TryFailed(std::uint32_t nowMs, const OpenFailure& why) {
    lastTryMs_ = nowMs;
    if (why.kind == OpenFailure::Kind::kAbsent || why.text == toldText_) return false;
    toldText_ = why.text;
    return true;
}

}  // namespace platform
