// The terminal orba-term runs in: whether its ends are terminals, raw mode
// with the terminal's settings put back on every way out (the end of the
// run, a signal that ends it, a crash), and standard input read without
// waiting, with descriptors for the loop to wait on.
#pragma once

#include "terminal/TermInput.h"

namespace terminal {

bool StdinIsTerminal();
bool StdoutIsTerminal();

// Installs the handlers of the signals that end the run (SIGINT, SIGTERM,
// SIGHUP, SIGPIPE: noted for EndingSignal, and a byte down a pipe to wake
// the loop) and of the crashes (SIGSEGV,
// SIGABRT, SIGBUS, SIGFPE, SIGILL: the terminal put back, then the default).
// One at a time.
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
