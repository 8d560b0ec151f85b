#include "platform/linux/HiddenWindow.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimerEvent>

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <climits>

namespace platform {
namespace {

const QEvent::Type kTickEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

// A timer's tick (kWmTimer) or a watch's readiness (kWmReadable).
class TickEvent : public QEvent {
public:
    TickEvent(std::uint32_t msg, std::uint32_t id, std::uint64_t generation)
        : QEvent(kTickEvent), msg(msg), id(id), generation(generation) {}
    const std::uint32_t msg;
    const std::uint32_t id;
    const std::uint64_t generation;
};

// A period of 0 would fire on every pass of the event loop and keep the CPU
// busy; 10 ms is the shortest period.
constexpr std::uint32_t kMinPeriodMs = 10;

}  // namespace

HiddenWindow::HiddenWindow(WindowProcedure procedure, QObject* parent)
    : QObject(parent), procedure_(std::move(procedure)) {}

bool HiddenWindow::SetTimer(std::uint32_t id, std::uint32_t periodMs) {
    if (destroyed_) return false;
    KillTimer(id);
    const std::uint32_t period = std::clamp<std::uint32_t>(periodMs, kMinPeriodMs, INT_MAX);
    const int qtTimerId = startTimer(std::chrono::milliseconds(period), Qt::PreciseTimer);
    if (qtTimerId == 0) return false;
    timers_[id] = Timer{qtTimerId, nextGeneration_++, false};
    return true;
}

bool HiddenWindow::KillTimer(std::uint32_t id) {
    const auto it = timers_.find(id);
    if (it == timers_.end()) return false;
    killTimer(it->second.qtTimerId);
    // A tick still in the queue finds no timer of its generation and is dropped.
    timers_.erase(it);
    return true;
}

// A closed descriptor would poll as invalid, which the notifier never
// reports: the loop would wake for it forever.
bool HiddenWindow::WatchReadable(std::uint32_t id, int descriptor) {
    if (destroyed_ || descriptor < 0 || fcntl(descriptor, F_GETFD) == -1) return false;
    UnwatchReadable(id);
    Watch& watch = watches_[id];
    watch.generation = nextGeneration_++;
    watch.notifier = std::make_unique<QSocketNotifier>(descriptor, QSocketNotifier::Read);
    const std::uint64_t generation = watch.generation;
    QObject::connect(watch.notifier.get(), &QSocketNotifier::activated, this, [this, id, generation] {
        const auto it = watches_.find(id);
        if (it == watches_.end() || it->second.generation != generation) return;
        // Off until the message has been handed over.
        it->second.notifier->setEnabled(false);
        PostMessage(kWmReadable, id, generation);
    });
    return true;
}

bool HiddenWindow::UnwatchReadable(std::uint32_t id) {
    // A message still in the queue finds no watch of its generation and is dropped.
    return watches_.erase(id) != 0;
}

void HiddenWindow::Destroy() {
    for (const auto& [id, timer] : timers_) killTimer(timer.qtTimerId);
    timers_.clear();
    watches_.clear();
    destroyed_ = true;
    // Nothing of this window is on the stack unless its procedure is running
    // (the timer handler calls nothing out).
    if (runningCalls_ == 0) delete this;
}

// Posted, not handed over: the release happens inside the job that asked for
// the hold, and the procedure must wait for the event loop.
void HiddenWindow::ReleaseTicks() {
    if (holds_ == 0 || --holds_ > 0) return;
    for (auto& [id, timer] : timers_) {
        if (!timer.tickHeld) continue;
        timer.tickHeld = false;
        PostMessage(kWmTimer, id, timer.generation);
    }
    for (auto& [id, watch] : watches_) {
        if (!watch.messageHeld) continue;
        watch.messageHeld = false;
        PostMessage(kWmReadable, id, watch.generation);
    }
}

void HiddenWindow::PostMessage(std::uint32_t msg, std::uint32_t id, std::uint64_t generation) {
    QCoreApplication::postEvent(this, new TickEvent(msg, id, generation));
}

void HiddenWindow::timerEvent(QTimerEvent* event) {
    for (auto& [id, timer] : timers_) {
        if (timer.qtTimerId != event->timerId()) continue;
        if (!timer.tickPending) {
            timer.tickPending = true;
            PostMessage(kWmTimer, id, timer.generation);
        }
        return;
    }
    QObject::timerEvent(event);
}

void HiddenWindow::customEvent(QEvent* event) {
    if (event->type() != kTickEvent) return QObject::customEvent(event);
    const auto* tick = static_cast<const TickEvent*>(event);
    if (destroyed_) return;
    if (tick->msg == kWmReadable) {
        const auto it = watches_.find(tick->id);
        if (it == watches_.end() || it->second.generation != tick->generation) return;
        if (holds_ > 0) {
            // The notifier stays off meanwhile.
            it->second.messageHeld = true;
            return;
        }
        // On again before the call, as a timer's pending tick is cleared.
        it->second.notifier->setEnabled(true);
    } else {
        const auto it = timers_.find(tick->id);
        if (it == timers_.end() || it->second.generation != tick->generation) return;
        if (holds_ > 0) {
            // Still pending, so the Qt timer posts no more ticks meanwhile.
            it->second.tickHeld = true;
            return;
        }
        // Cleared before the call: a nested event loop inside the procedure
        // gets the next tick.
        it->second.tickPending = false;
    }
    Message message{tick->msg, tick->id, 0, 0};
    Deliver(message);
}

void HiddenWindow::Deliver(Message& message) {
    if (!procedure_) return;
    struct CallScope {
        HiddenWindow& window;
        explicit CallScope(HiddenWindow& w) : window(w) { ++window.runningCalls_; }
        ~CallScope() {
            if (--window.runningCalls_ == 0 && window.destroyed_) window.deleteLater();
        }
    } scope(*this);
    procedure_(message);
}

}  // namespace platform
