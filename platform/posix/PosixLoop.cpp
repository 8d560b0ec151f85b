#include "platform/posix/PosixLoop.h"

#include <fcntl.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <ctime>
#include <deque>
#include <map>
#include <vector>

#include "platform/posix/ClockAndVersion.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// A period of 0 would fire on every pass of the loop and keep the CPU busy;
// 10 ms is the shortest period, as on the other loops.
constexpr std::uint32_t kMinPeriodMs = 10;

// A timer's tick or a watch's readiness, waiting in the queue. A timer or
// watch has at most one waiting (`pending`), so ticks never pile up; the
// generation tells a restarted timer's tick from its old one.
struct Posted {
    WindowHandle window;
    std::uint32_t msg;
    std::uint32_t id;
    std::uint64_t generation;
};

struct Timer {
    Clock::duration period{};
    Clock::time_point due{};
    std::uint64_t generation = 0;
    bool pending = false;
};

struct Watch {
    int descriptor = -1;
    std::uint64_t generation = 0;
    bool pending = false;
    // Closed behind the loop's back: polled no more, or it would wake the
    // loop forever. Its owner is told once and finds the error on reading.
    bool invalid = false;
};

struct Window {
    WindowProcedure procedure;
    std::map<std::uint32_t, Timer> timers;
    std::map<std::uint32_t, Watch> watches;
};

class PosixLoop final : public Loop {
public:
    std::uint32_t GetTickCount() override { return MonotonicTickCount(); }
    bool GetVersionEx(OsVersionInfo* info) override { return KernelVersion(info); }

    WindowHandle CreateHiddenWindow(WindowProcedure procedure) override {
        const WindowHandle handle = nextWindow_++;
        auto window = std::make_shared<Window>();
        window->procedure = std::move(procedure);
        windows_.emplace(handle, std::move(window));
        return handle;
    }

    // Its messages still queued find no window and are dropped; a call of
    // its procedure still running keeps it alive until it returns.
    void DestroyWindow(WindowHandle window) override { windows_.erase(window); }

    bool SetTimer(WindowHandle window, std::uint32_t id, std::uint32_t periodMs) override {
        Window* w = Find(window);
        if (!w) return false;
        const std::uint32_t period = std::clamp<std::uint32_t>(periodMs, kMinPeriodMs, INT_MAX);
        Timer& timer = w->timers[id];
        timer.period = std::chrono::milliseconds(period);
        timer.due = Clock::now() + timer.period;
        timer.generation = nextGeneration_++;
        timer.pending = false;
        return true;
    }

    bool KillTimer(WindowHandle window, std::uint32_t id) override {
        Window* w = Find(window);
        return w && w->timers.erase(id) != 0;
    }

    bool WatchReadable(WindowHandle window, std::uint32_t id, int descriptor) override {
        Window* w = Find(window);
        if (!w || descriptor < 0 || fcntl(descriptor, F_GETFD) == -1) return false;
        w->watches[id] = Watch{descriptor, nextGeneration_++, false, false};
        return true;
    }

    bool UnwatchReadable(WindowHandle window, std::uint32_t id) override {
        Window* w = Find(window);
        return w && w->watches.erase(id) != 0;
    }

    std::int32_t DefWindowProc(WindowHandle, std::uint32_t, std::uint32_t, std::int32_t) override { return 0; }

    // No window to repaint and no user input here: a long job's pass has
    // nothing to do, and the ticks and readiness wait for the loop anyway.
    void KeepWindowsAlive() override {}
    void DeliverHeldInput() override {}

    // Messages go out in the order they were queued, one per look at `done`;
    // the queue is filled again only once it is empty, so a message queued
    // meanwhile runs after those before it, never inside a procedure. A
    // signal ends the wait too, so `done` is looked at again after it.
    void RunMessageLoop(const std::function<bool()>& done) override {
        while (!done()) {
            if (queue_.empty()) Collect();
            if (!queue_.empty()) DispatchFront();
        }
    }

    // No desktop to beep through.
    void MessageBeep(std::uint32_t) override {}

private:
    Window* Find(WindowHandle window) {
        const auto it = windows_.find(window);
        return it == windows_.end() ? nullptr : it->second.get();
    }

    // Waits until the next timer is due or a watched descriptor has
    // something to read (or a signal comes), then queues what is due.
    void Collect() {
        polled_.clear();
        pollOwners_.clear();
        bool anyTimer = false;
        Clock::time_point next = Clock::time_point::max();
        for (auto& [handle, window] : windows_) {
            for (auto& [id, timer] : window->timers) {
                if (timer.pending) continue;
                anyTimer = true;
                next = std::min(next, timer.due);
            }
            for (auto& [id, watch] : window->watches) {
                if (watch.pending || watch.invalid) continue;
                polled_.push_back(pollfd{watch.descriptor, POLLIN, 0});
                pollOwners_.push_back({handle, id});
            }
        }
        timespec wait{};
        if (anyTimer) {
            const auto left = std::max(next - Clock::now(), Clock::duration::zero());
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            wait.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
            wait.tv_nsec = static_cast<long>(ns % 1'000'000'000);
        }
        const int ready = ppoll(polled_.data(), polled_.size(), anyTimer ? &wait : nullptr, nullptr);
        if (ready < 0 && errno != EINTR) return;
        QueueDueTimers();
        if (ready > 0) QueueReadable();
    }

    // In the order they came due, each at most once: a timer that missed
    // periods (a long procedure) fires once and then a whole period on.
    void QueueDueTimers() {
        const Clock::time_point now = Clock::now();
        due_.clear();
        for (auto& [handle, window] : windows_)
            for (auto& [id, timer] : window->timers)
                if (!timer.pending && timer.due <= now) due_.push_back({timer.due, Posted{handle, kWmTimer, id, timer.generation}});
        std::stable_sort(due_.begin(), due_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [when, posted] : due_) {
            Timer& timer = windows_.at(posted.window)->timers.at(posted.id);
            timer.pending = true;
            timer.due += timer.period;
            if (timer.due <= now) timer.due = now + timer.period;
            queue_.push_back(posted);
        }
    }

    void QueueReadable() {
        for (std::size_t i = 0; i < polled_.size(); ++i) {
            if (polled_[i].revents == 0) continue;
            Watch& watch = windows_.at(pollOwners_[i].first)->watches.at(pollOwners_[i].second);
            watch.pending = true;
            if (polled_[i].revents & POLLNVAL) watch.invalid = true;
            queue_.push_back(Posted{pollOwners_[i].first, kWmReadable, pollOwners_[i].second, watch.generation});
        }
    }

    void DispatchFront() {
        const Posted posted = queue_.front();
        queue_.pop_front();
        const auto it = windows_.find(posted.window);
        if (it == windows_.end()) return;
        // Held for the call: the procedure may destroy its own window.
        const std::shared_ptr<Window> window = it->second;
        if (posted.msg == kWmTimer) {
            const auto timer = window->timers.find(posted.id);
            if (timer == window->timers.end() || timer->second.generation != posted.generation) return;
            // Cleared before the call: a loop run inside the procedure gets
            // the next tick.
            timer->second.pending = false;
        } else {
            const auto watch = window->watches.find(posted.id);
            if (watch == window->watches.end() || watch->second.generation != posted.generation) return;
            watch->second.pending = false;
        }
        if (!window->procedure) return;
        Message message{posted.msg, posted.id, 0, 0};
        window->procedure(message);
    }

    std::map<WindowHandle, std::shared_ptr<Window>> windows_;
    std::deque<Posted> queue_;
    WindowHandle nextWindow_ = 1;
    std::uint64_t nextGeneration_ = 1;
    // Reused from one wait to the next.
    std::vector<pollfd> polled_;
    std::vector<std::pair<WindowHandle, std::uint32_t>> pollOwners_;
    std::vector<std::pair<Clock::time_point, Posted>> due_;
};

}  // namespace

std::unique_ptr<Loop> CreatePosixLoop() { return std::make_unique<PosixLoop>(); }

}  // namespace platform
