// The terminal orba-term runs in: raw mode with the terminal's settings put
// back on every way out (the end of the run, a signal that ends it, a
// crash), and standard input read without waiting, with descriptors for
// the loop to wait on. Whether its ends are terminals: platform/Terminals.h.
#pragma once

#include "platform/EndingSignals.h"
#include "terminal/TermInput.h"

namespace terminal {

// Watches the signals that end the run (the programs' one watch, with the
// terminal's hang-up; the terminal put back first) and installs the
// handlers of the crashes (SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL; on
// Windows an unhandled exception: the terminal put back, then the
// default). One at a time.
class TtySession {
public:
    TtySession();
    ~TtySession();
    TtySession(const TtySession&) = delete;
    TtySession& operator=(const TtySession&) = delete;

    // Standard input's terminal in raw mode: each key a byte, no echo, no
    // signals from keys; output still turns "\n" into a new line. False
    // (and nothing changed) when it cannot be.
    bool EnterRawMode();

private:
    platform::EndingSignals endingSignals_;
};

// Standard input, read without blocking; the signals of the session.
class StdinInput final : public TermInput {
public:
    InputChunk Read() override;
    int EndingSignal() override;
#ifndef _WIN32
    // Standard input and the session's signal pipe (none without a session).
    // Elsewhere none: the face looks on a timer.
    InputDescriptors Descriptors() override;
#endif
};

}  // namespace terminal
