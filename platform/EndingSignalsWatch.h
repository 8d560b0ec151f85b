// The watch a program's loop keeps on the ending signals (EndingSignals):
// woken by the signals' descriptor where the loop can wait on one, else a
// look on a timer (Windows: a console's Ctrl-C only notes the signal, on a
// thread of the system's). Calls back once, on the loop, then watches no
// more; it goes with its hidden window when destroyed.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/Loop.h"

namespace platform {

class EndingSignalsWatch {
public:
    // How often the signals are looked for where they cannot be waited on.
    static constexpr std::uint32_t kLookMs = 20;

    // Where a signal is noted: the number that came (0 while none has),
    // and what is readable once one came (-1: nothing to wait on).
    struct Source {
        std::function<int()> received;
        int descriptor = -1;
    };
    // The process's own signals.
    static Source ProcessSignals();

    EndingSignalsWatch(Loop& loop, std::function<void()> ended, Source source = ProcessSignals());
    ~EndingSignalsWatch();
    EndingSignalsWatch(const EndingSignalsWatch&) = delete;
    EndingSignalsWatch& operator=(const EndingSignalsWatch&) = delete;

private:
    void Look();
    void Stop();

    Loop& loop_;
    std::function<void()> ended_;
    Source source_;
    WindowHandle window_ = 0;
    bool waiting_ = false;
    bool stopped_ = false;
};

}  // namespace platform
