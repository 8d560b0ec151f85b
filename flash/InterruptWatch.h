// An interruption for a program that must end at once but cleanly (the
// port and its locks released): SIGINT and SIGTERM on Linux; Ctrl-C,
// Ctrl-Break and the console window closed on Windows. The handler only
// notes it, on a flag the busy loop and the run's timer read.
#pragma once

namespace flash {

class InterruptWatch {
public:
    // Installs the handlers for the process; one watch at a time.
    InterruptWatch();
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

    static bool Requested();
    // The run has released its port. Windows ends a process whose console
    // closes as soon as the handler returns: the handler waits for this.
    static void PortReleased();
};

}  // namespace flash
