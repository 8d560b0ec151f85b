// Waits for a condition with a deadline instead of sleeping for a guess:
// the one wait of the tests. Between looks it either pauses a moment or
// waits on what will change the answer (a process's output, a socket),
// never past the deadline.
#pragma once

#include <algorithm>
#include <chrono>
#include <concepts>
#include <thread>

namespace testsupport {

// Looks at `done` until it holds or `within` has passed; whether it held.
// Between looks, `rest` is given the time left and waits at most that long
// for something that may change the answer; it returns false once nothing
// can any more (the process ended), and `done` has its last look.
template <class Done, class Rest>
    requires std::invocable<Rest&, std::chrono::milliseconds>
bool WaitUntil(Done&& done, std::chrono::milliseconds within, Rest&& rest) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + within;
    for (;;) {
        if (done()) return true;
        const Clock::time_point now = Clock::now();
        if (now >= deadline) return false;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
        if (!rest(left)) return done();
    }
}

// The same with a pause of `every` between looks.
template <class Done>
bool WaitUntil(Done&& done, std::chrono::milliseconds within = std::chrono::seconds(5),
               std::chrono::milliseconds every = std::chrono::milliseconds(1)) {
    return WaitUntil(std::forward<Done>(done), within, [every](std::chrono::milliseconds left) {
        std::this_thread::sleep_for(std::min(every, left));
        return true;
    });
}

}  // namespace testsupport
