#include "console/WindowKeepAlive.h"

#include <utility>

#include "platform/Services.h"

namespace console {

WindowKeepAlive::WindowKeepAlive(Clock clock) : now_(std::move(clock)), last_(now_()) {}

void WindowKeepAlive::Step() {
    if (now_() - last_ < kPeriod) return;
    platform::SystemLoop().KeepWindowsAlive();
    // Counted from the end of the pass: a slow pass is not followed at once
    // by another.
    last_ = now_();
}

}  // namespace console
