// Keeps the windows alive through a long synchronous job on the GUI thread
// (the image transfer): every so often by the steady clock, it lets them
// repaint and answer the window system, while user input and the port's
// polling wait for the job to end.
#pragma once

#include <chrono>
#include <functional>

namespace console {

class WindowKeepAlive {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    // Desktops take a window for hung after some seconds without an answer;
    // this is well inside that, and rare enough to cost the job nothing.
    static constexpr std::chrono::milliseconds kPeriod{50};

    // The period counts from now.
    explicit WindowKeepAlive(Clock clock);
    // Between two steps of the job.
    void Step();

private:
    Clock now_;
    std::chrono::steady_clock::time_point last_;
};

}  // namespace console
