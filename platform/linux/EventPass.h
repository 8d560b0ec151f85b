// One pass over the events pending now, for a long job on the GUI thread
// that cannot return to the event loop.
#pragma once

#include <QEventLoop>

namespace platform {

// Handles what is pending now, following what it brings for up to `maxMs`.
// Input that an earlier pass excluded is handed over too: Qt's glib event
// loop looks at the window system's queue only after a wake-up since its
// last pass, and held input sends none, so without the wake-up made here it
// would wait for whatever wakes the loop next (a dialog's loop, which drops
// input for the windows it blocks).
void PassPendingEvents(QEventLoop::ProcessEventsFlags flags, int maxMs);

}  // namespace platform
