#include "platform/linux/HiddenWindow.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimerEvent>

#include <algorithm>
#include <chrono>
#include <climits>

namespace platform {
namespace {

const QEvent::Type kTickEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

class TickEvent : public QEvent {
public:
    TickEvent(std::uint32_t timerId, std::uint64_t generation)
        : QEvent(kTickEvent), timerId(timerId), generation(generation) {}
    const std::uint32_t timerId;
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

void HiddenWindow::Destroy() {
    for (const auto& [id, timer] : timers_) killTimer(timer.qtTimerId);
    timers_.clear();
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
        QCoreApplication::postEvent(this, new TickEvent(id, timer.generation));
    }
}

void HiddenWindow::timerEvent(QTimerEvent* event) {
    for (auto& [id, timer] : timers_) {
        if (timer.qtTimerId != event->timerId()) continue;
        if (!timer.tickPending) {
            timer.tickPending = true;
            QCoreApplication::postEvent(this, new TickEvent(id, timer.generation));
        }
        return;
    }
    QObject::timerEvent(event);
}

void HiddenWindow::customEvent(QEvent* event) {
    if (event->type() != kTickEvent) return QObject::customEvent(event);
    const auto* tick = static_cast<const TickEvent*>(event);
    const auto it = timers_.find(tick->timerId);
    if (destroyed_ || it == timers_.end() || it->second.generation != tick->generation) return;
    if (holds_ > 0) {
        // Still pending, so the Qt timer posts no more ticks meanwhile.
        it->second.tickHeld = true;
        return;
    }
    // Cleared before the call: a nested event loop inside the procedure gets
    // the next tick.
    it->second.tickPending = false;
    Message message{kWmTimer, tick->timerId, 0, 0};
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
