// The signals that end a program of the tool cleanly: SIGINT and SIGTERM,
// with a terminal also SIGHUP and SIGPIPE, on Linux; Ctrl-C, Ctrl-Break, the
// console closed, a log-off or a shutdown on Windows. The handler only notes
// which came and, where the loop can wait on descriptors, writes a byte down
// a pipe that wakes it: the program ends through its own loop, its port and
// locks released on the way. Watches nest (orba-flash --monitor's console
// inside the flasher's); the inner one's choices hold while it lives.
#pragma once

namespace platform {

class EndingSignals {
public:
    struct Choice {
        // Also the terminal's: SIGHUP and SIGPIPE (POSIX).
        bool hangUp = false;
        // Run first in the handler, before anything is noted; must be
        // async-signal-safe (a terminal's modes put back).
        void (*first)() = nullptr;
    };

    explicit EndingSignals(Choice choice);
    EndingSignals() : EndingSignals(Choice{}) {}
    ~EndingSignals();
    EndingSignals(const EndingSignals&) = delete;
    EndingSignals& operator=(const EndingSignals&) = delete;

    // The signal that came (Windows: SIGINT for Ctrl-C and Ctrl-Break,
    // SIGTERM for the rest), 0 while none has; the wake-up byte read away.
    static int Received();
    // Readable once one came; -1 where there is none to wait on.
    static int Descriptor();
    // The program has let go of its port. Windows ends a process whose
    // console closes as soon as the handler returns: it waits for this.
    static void PortReleased();

private:
    Choice previous_;
};

}  // namespace platform
