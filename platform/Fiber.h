// A job with a stack of its own on the program's one thread: it runs when
// resumed and gives the thread back when it yields, in the middle of its
// work, to whoever resumed it. For work that is written as one synchronous
// pass (the download engine streaming an image byte by byte) but must wait
// for its port without holding up the others on the loop. No thread, no
// locking: one job runs at a time, switched only where it yields. On Linux
// ucontext (with the sanitizers told of every switch), on Windows the
// system's fibers.
#pragma once

#include <functional>
#include <memory>

namespace platform {

class Fiber {
public:
    explicit Fiber(std::function<void()> body);
    // The body must have ended (or never started): a stack cut off would
    // leak what its frames own.
    ~Fiber();
    Fiber(const Fiber&) = delete;
    Fiber& operator=(const Fiber&) = delete;

    // Runs the body, from its start or from where it yielded, until it
    // yields or ends. Not from inside the body, not after its end.
    void Resume();
    // From inside the body: back to the caller of Resume.
    void Suspend();

    bool Ended() const;
    bool Running() const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace platform
