// A window that is never shown: a QObject whose messages go to a procedure on
// the thread that made it. Each timer tick is posted as an event and handed
// to the procedure from the event loop, not from inside the Qt timer's own
// handler: a Qt timer does not fire again while its handler runs, and the
// ticks must go on inside a modal dialog that the procedure opens. At most
// one tick per timer waits in the queue, so ticks never pile up. A watched
// descriptor's readiness goes the same way: its notifier is off while its
// message waits, so a descriptor that stays readable posts no more.
#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <cstdint>
#include <map>
#include <memory>

#include "platform/Loop.h"

namespace platform {

class HiddenWindow : public QObject {
public:
    HiddenWindow(WindowProcedure procedure, QObject* parent);

    // Starts or restarts timer `id`; false if this thread has no event loop.
    bool SetTimer(std::uint32_t id, std::uint32_t periodMs);
    // Stops timer `id` and drops its waiting tick; false if it is not running.
    bool KillTimer(std::uint32_t id);
    // Starts or replaces watch `id` on `descriptor`; false if the descriptor
    // is not open.
    bool WatchReadable(std::uint32_t id, int descriptor);
    // Stops watch `id` and drops its waiting message; false if there is none.
    bool UnwatchReadable(std::uint32_t id);
    // Stops every timer and watch and frees the window once no call of its procedure is
    // running any more, so a procedure may destroy its own window.
    void Destroy();
    // While held (holds nest), a tick that comes due is not handed to the
    // procedure: it waits, and is posted again once the last hold ends.
    void HoldTicks() { ++holds_; }
    void ReleaseTicks();

protected:
    void timerEvent(QTimerEvent* event) override;
    void customEvent(QEvent* event) override;

private:
    struct Timer {
        int qtTimerId = 0;
        std::uint64_t generation = 0;  // tells a restarted timer's ticks from its old ones
        bool tickPending = false;
        bool tickHeld = false;  // a tick arrived while held and waits for the release
    };

    struct Watch {
        std::unique_ptr<QSocketNotifier> notifier;
        std::uint64_t generation = 0;
        bool messageHeld = false;  // readiness arrived while held
    };

    void Deliver(Message& message);
    void PostMessage(std::uint32_t msg, std::uint32_t id, std::uint64_t generation);

    WindowProcedure procedure_;
    std::map<std::uint32_t, Timer> timers_;
    std::map<std::uint32_t, Watch> watches_;
    std::uint64_t nextGeneration_ = 1;
    int runningCalls_ = 0;
    int holds_ = 0;
    bool destroyed_ = false;
};

}  // namespace platform
