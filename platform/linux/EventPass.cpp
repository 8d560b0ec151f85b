/*
 * Wakes the calling thread's event dispatcher, then processes its events.
 */
#include "platform/linux/EventPass.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>

namespace platform {

void PassPendingEvents(QEventLoop::ProcessEventsFlags flags, int maxMs) {
    // Null while this thread has no dispatcher; the wake-up is then skipped.
    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance()) dispatcher->wakeUp();
    QCoreApplication::processEvents(flags, maxMs);
}

}  // namespace platform
