/*
 * Turns a noted ending signal into one call of ended_ on the loop: the constructor arms a
 * descriptor watch or a timer, both lead to Look, and Look disarms before calling back.
 */
#include "platform/EndingSignalsWatch.h"

#include <utility>

#include "platform/EndingSignals.h"

namespace platform {
namespace {

constexpr std::uint32_t kWatchId = 1;
constexpr std::uint32_t kTimerId = 1;

}  // namespace

EndingSignalsWatch::Source EndingSignalsWatch::ProcessSignals() {
    return {&EndingSignals::Received, EndingSignals::Descriptor()};
}

// A signal noted before the watch began has had its wake-up read away: the
// timer's first look finds it.
EndingSignalsWatch::EndingSignalsWatch(Loop& loop, std::function<void()> ended, Source source)
    : loop_(loop), ended_(std::move(ended)), source_(std::move(source)) {
    window_ = loop_.CreateHiddenWindow([this](Message& message) {
        if (message.Msg == kWmReadable || message.Msg == kWmTimer) Look();
    });
    // Tested left to right, so the descriptor is watched only while no signal has come; exactly
    // one means is armed, and waiting_ tells Stop which.
    waiting_ = source_.descriptor >= 0 && source_.received() == 0 &&
               loop_.WatchReadable(window_, kWatchId, source_.descriptor);
    if (!waiting_) loop_.SetTimer(window_, kTimerId, kLookMs);
}

EndingSignalsWatch::~EndingSignalsWatch() {
    Stop();
    loop_.DestroyWindow(window_);
}

void EndingSignalsWatch::Look() {
    if (stopped_ || source_.received() == 0) return;
    // Stopping first keeps a message loop nested inside ended_ from calling it again.
    Stop();
    ended_();
}

void EndingSignalsWatch::Stop() {
    if (stopped_) return;
    stopped_ = true;
    if (waiting_)
        loop_.UnwatchReadable(window_, kWatchId);
    else
        loop_.KillTimer(window_, kTimerId);
}

}  // namespace platform
