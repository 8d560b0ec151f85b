// A self-pipe for a signal handler: the handler writes a byte down it, and a
// loop watching its read end (Loop::WatchReadable) wakes for the signal on
// whichever thread the signal reached. Both ends never block: a full pipe
// already wakes the loop.
#pragma once

namespace platform {

class SignalWake {
public:
    SignalWake();
    ~SignalWake();
    SignalWake(const SignalWake&) = delete;
    SignalWake& operator=(const SignalWake&) = delete;

    bool ok() const { return ends_[0] >= 0; }
    // The end to watch.
    int Descriptor() const { return ends_[0]; }
    // From the handler: async-signal-safe, keeps errno.
    void Notify() const noexcept;
    // Reads the wake-ups away, so the pipe does not stay readable.
    void Drain() const;

private:
    int ends_[2] = {-1, -1};
};

}  // namespace platform
