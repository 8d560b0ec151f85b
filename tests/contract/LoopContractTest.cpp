// What the driver and the faces rely on from a loop, written once and run
// against every loop of the system: on Linux the POSIX one (the
// command-line programs) and Qt's (the window), on Windows the system's.
// Only the loop's own interface is used, its own RunMessageLoop included.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/Loop.h"

#ifdef _WIN32
#include "platform/Services.h"
#else
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include "platform/linux/QtLoop.h"
#include "platform/posix/PosixLoop.h"
#include "platform/posix/SignalWake.h"
#endif

namespace {

using platform::Loop;
using platform::Message;
using platform::WindowHandle;

struct LoopKind {
    const char* name;
    std::unique_ptr<Loop> (*make)();
    friend void PrintTo(const LoopKind& kind, std::ostream* os) { *os << kind.name; }
};

#ifdef _WIN32
const LoopKind kLoops[] = {{"Win32", platform::CreateNativeLoop}};
#else
const LoopKind kLoops[] = {{"Posix", platform::CreatePosixLoop}, {"Qt", platform::CreateQtLoop}};
#endif

// Never reached when the loop behaves.
constexpr std::uint32_t kPatienceMs = 5000;

class LoopContract : public testing::TestWithParam<LoopKind> {
protected:
    // Runs the loop until `done` holds or the patience runs out (a timer of
    // its own); whether `done` holds.
    bool RunUntil(const std::function<bool()>& done) {
        bool late = false;
        const WindowHandle guard = loop->CreateHiddenWindow([&](Message&) { late = true; });
        loop->SetTimer(guard, 1, kPatienceMs);
        loop->RunMessageLoop([&] { return done() || late; });
        loop->DestroyWindow(guard);
        return done();
    }

    std::uint32_t Now() { return loop->GetTickCount(); }

    std::unique_ptr<Loop> loop = GetParam().make();
};

#ifndef _WIN32
class Pipe {
public:
    Pipe() { ok_ = pipe2(ends_, O_NONBLOCK | O_CLOEXEC) == 0; }
    ~Pipe() {
        for (int end : ends_)
            if (end >= 0) close(end);
    }
    bool ok() const { return ok_; }
    int reader() const { return ends_[0]; }
    void Put(char byte) { ASSERT_EQ(write(ends_[1], &byte, 1), 1); }
    std::string Drain() {
        std::string got;
        char buffer[64];
        ssize_t n;
        while ((n = read(ends_[0], buffer, sizeof buffer)) > 0) got.append(buffer, static_cast<std::size_t>(n));
        return got;
    }

private:
    int ends_[2] = {-1, -1};
    bool ok_ = false;
};

#endif

INSTANTIATE_TEST_SUITE_P(Loops, LoopContract, testing::ValuesIn(kLoops),
                         [](const auto& info) { return std::string(info.param.name); });

// Three timers started together: their first ticks come in the order of
// their periods, and no tick comes before its whole periods have passed.
TEST_P(LoopContract, TimersTickInOrderAndNeverEarly) {
    const std::uint32_t periods[] = {50, 20, 35};
    constexpr int kTicksEach = 3;
    struct Tick {
        std::uint32_t id, at;
    };
    std::vector<Tick> ticks;
    int counts[3] = {};
    const WindowHandle w = loop->CreateHiddenWindow([&](Message& m) {
        if (m.Msg != platform::kWmTimer || m.WParam >= 3 || counts[m.WParam] == kTicksEach) return;
        ++counts[m.WParam];
        ticks.push_back({m.WParam, Now()});
    });
    const std::uint32_t start = Now();
    for (std::uint32_t id = 0; id < 3; ++id) ASSERT_TRUE(loop->SetTimer(w, id, periods[id]));
    ASSERT_TRUE(RunUntil([&] { return ticks.size() == 3 * kTicksEach; }));
    loop->DestroyWindow(w);

    std::vector<std::uint32_t> firstTicks;
    int seen[3] = {};
    for (const Tick& t : ticks) {
        const int nth = ++seen[t.id];
        EXPECT_GE(t.at - start, nth * periods[t.id]) << "tick " << nth << " of the " << periods[t.id] << " ms timer";
        if (nth == 1) firstTicks.push_back(periods[t.id]);
    }
    EXPECT_EQ(firstTicks, (std::vector<std::uint32_t>{20, 35, 50}));
}

// A timer stopped before it fires never fires, even with its tick already
// waiting: its twin, due at the same moment, stops it from its own tick.
TEST_P(LoopContract, AStoppedTimerNeverFires) {
    const struct {
        const char* what;
        std::function<void(Loop&, WindowHandle)> stop;
    } cases[] = {
        {"killed", [](Loop& l, WindowHandle w) { l.KillTimer(w, 1); }},
        {"restarted far off", [](Loop& l, WindowHandle w) { l.SetTimer(w, 1, 100000); }},
        {"window destroyed", [](Loop& l, WindowHandle w) { l.DestroyWindow(w); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int ticks[2] = {}, clockTicks = 0;
        WindowHandle twins[2] = {};
        for (int i = 0; i < 2; ++i) {
            twins[i] = loop->CreateHiddenWindow([&, i](Message&) {
                if (ticks[i]++ == 0) c.stop(*loop, twins[1 - i]);
            });
        }
        const WindowHandle clock = loop->CreateHiddenWindow([&](Message&) { ++clockTicks; });
        const WindowHandle never = loop->CreateHiddenWindow([&](Message&) { ADD_FAILURE() << "killed at once, yet fired"; });
        ASSERT_TRUE(loop->SetTimer(never, 1, 10));
        ASSERT_TRUE(loop->KillTimer(never, 1));
        ASSERT_TRUE(loop->SetTimer(twins[0], 1, 20));
        ASSERT_TRUE(loop->SetTimer(twins[1], 1, 20));
        ASSERT_TRUE(loop->SetTimer(clock, 1, 10));
        ASSERT_TRUE(RunUntil([&] { return ticks[0] + ticks[1] > 0 && clockTicks >= 10; }));
        EXPECT_EQ(std::min(ticks[0], ticks[1]), 0) << "both twins fired";
        for (WindowHandle w : {twins[0], twins[1], clock, never}) loop->DestroyWindow(w);
    }
}

// What a procedure starts (a timer, bytes for a watched descriptor) reaches
// a procedure only after it returns, also while it keeps the windows alive
// as a long job does: never inside it.
TEST_P(LoopContract, AMessageStartedInAProcedureRunsAfterIt) {
#ifndef _WIN32
    Pipe pipe;
#endif
    bool inside = false, started = false;
    int later = 0, insideLater = 0;
    const WindowHandle w = loop->CreateHiddenWindow([&](Message& m) {
        if (inside) ++insideLater;
        if (m.WParam != 1) {
            // Once each: the timer stopped, the bytes read.
            ++later;
            if (m.Msg == platform::kWmTimer) loop->KillTimer(w, 2);
#ifndef _WIN32
            else pipe.Drain();
#endif
            return;
        }
        if (started) return;
        started = true;
        inside = true;
        loop->SetTimer(w, 2, 10);
#ifndef _WIN32
        pipe.Put('x');
#endif
        const std::uint32_t begun = Now();
        while (Now() - begun < 40) loop->KeepWindowsAlive();
        inside = false;
    });
    ASSERT_TRUE(loop->SetTimer(w, 1, 10));
    int goal = 1;
#ifndef _WIN32
    ASSERT_TRUE(pipe.ok());
    ASSERT_TRUE(loop->WatchReadable(w, 3, pipe.reader()));
    goal = 2;
#endif
    ASSERT_TRUE(RunUntil([&] { return later >= goal; }));
    EXPECT_EQ(insideLater, 0);
    loop->DestroyWindow(w);
}

// The loop looks at `done` after every message and returns as soon as it
// holds, also from a loop run inside a procedure; a `done` that holds
// already returns at once, with nothing to wait for.
TEST_P(LoopContract, TheLoopEndsWhenAsked) {
    loop->RunMessageLoop([] { return true; });

    int ticks = 0, innerEndedAt = -1, outerEndedAt = -1;
    const WindowHandle w = loop->CreateHiddenWindow([&](Message&) {
        if (++ticks != 2) return;
        loop->RunMessageLoop([&] { return ticks == 5; });
        innerEndedAt = ticks;
    });
    ASSERT_TRUE(loop->SetTimer(w, 1, 10));
    loop->RunMessageLoop([&] { return innerEndedAt >= 0 && ticks == 7; });
    outerEndedAt = ticks;
    EXPECT_EQ(innerEndedAt, 5);
    EXPECT_EQ(outerEndedAt, 7);
    loop->DestroyWindow(w);
}

// Periods under 10 ms are raised to 10, so a period of 0 cannot keep the
// processor busy.
TEST_P(LoopContract, PeriodsUnderTenMillisecondsAreRaisedToTen) {
    for (const std::uint32_t asked : {0u, 1u}) {
        SCOPED_TRACE(asked);
        int ticks = 0;
        const WindowHandle w = loop->CreateHiddenWindow([&](Message&) { ++ticks; });
        const std::uint32_t start = Now();
        ASSERT_TRUE(loop->SetTimer(w, 1, asked));
        ASSERT_TRUE(RunUntil([&] { return ticks >= 2 && Now() - start >= 100; }));
        const std::uint32_t ran = Now() - start;
        EXPECT_LE(static_cast<std::uint32_t>(ticks), ran / 10 + 1) << "in " << ran << " ms";
        loop->DestroyWindow(w);
    }
}

// A procedure may destroy its own window, also from a loop run inside it;
// afterwards the window is gone for every call, and other windows go on.
TEST_P(LoopContract, AProcedureMayDestroyItsOwnWindow) {
    int calls = 0, clockTicks = 0;
    WindowHandle self = 0;
    self = loop->CreateHiddenWindow([&](Message&) {
        if (++calls == 1) {
            loop->RunMessageLoop([&] { return calls >= 2; });
            return;
        }
        loop->DestroyWindow(self);
        EXPECT_FALSE(loop->SetTimer(self, 1, 10));
    });
    const WindowHandle clock = loop->CreateHiddenWindow([&](Message&) { ++clockTicks; });
    ASSERT_TRUE(loop->SetTimer(self, 1, 10));
    ASSERT_TRUE(loop->SetTimer(clock, 1, 10));
    ASSERT_TRUE(RunUntil([&] { return calls >= 2 && clockTicks >= 10; }));
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(loop->KillTimer(self, 1));
    loop->DestroyWindow(clock);
}

// What is not there is refused, and nothing of it is delivered.
TEST_P(LoopContract, UnknownWindowsAndTimersAreRefused) {
    const WindowHandle w = loop->CreateHiddenWindow([](Message&) { ADD_FAILURE() << "nothing was started"; });
    ASSERT_NE(w, 0u);
    EXPECT_FALSE(loop->KillTimer(w, 1));
    EXPECT_FALSE(loop->SetTimer(w + 1000, 1, 10));
    ASSERT_TRUE(loop->SetTimer(w, 1, 10));
    EXPECT_TRUE(loop->KillTimer(w, 1));
    EXPECT_FALSE(loop->KillTimer(w, 1));
    loop->DestroyWindow(w);
    EXPECT_FALSE(loop->SetTimer(w, 1, 10));
    loop->DestroyWindow(w);  // a second time does nothing
    int clockTicks = 0;
    const WindowHandle clock = loop->CreateHiddenWindow([&](Message&) { ++clockTicks; });
    ASSERT_TRUE(loop->SetTimer(clock, 1, 10));
    EXPECT_TRUE(RunUntil([&] { return clockTicks >= 3; }));
    loop->DestroyWindow(clock);
}

#ifndef _WIN32
// With no timer due for seconds, bytes written from another thread wake the
// loop at once, and a second arrival wakes it again.
TEST_P(LoopContract, AWatchedDescriptorWakesTheLoop) {
    Pipe pipe;
    ASSERT_TRUE(pipe.ok());
    std::string read;
    const WindowHandle w = loop->CreateHiddenWindow([&](Message& m) {
        if (m.Msg == platform::kWmReadable && m.WParam == 3) read += pipe.Drain();
    });
    ASSERT_TRUE(loop->WatchReadable(w, 3, pipe.reader()));
    for (const std::string& expected : {std::string("a"), std::string("ab")}) {
        const std::uint32_t start = Now();
        std::thread writer([&] { pipe.Put(expected.back()); });
        const bool woke = RunUntil([&] { return read == expected; });
        writer.join();
        ASSERT_TRUE(woke) << "after " << Now() - start << " ms";
    }
    EXPECT_TRUE(loop->UnwatchReadable(w, 3));
    loop->DestroyWindow(w);
}

// Bytes left unread are told again and again; once the watch is gone,
// nothing more, its waiting message included. A descriptor that is not open
// is refused: it would wake the loop forever.
TEST_P(LoopContract, UnreadBytesAreToldAgainUntilTheWatchGoes) {
    Pipe pipe;
    ASSERT_TRUE(pipe.ok());
    int told = 0, clockTicks = 0;
    const WindowHandle w = loop->CreateHiddenWindow([&](Message& m) {
        if (m.Msg == platform::kWmReadable) ++told;
    });
    const WindowHandle clock = loop->CreateHiddenWindow([&](Message&) { ++clockTicks; });
    EXPECT_FALSE(loop->WatchReadable(w, 1, -1));
    const int closed = dup(pipe.reader());
    ASSERT_GE(closed, 0);
    close(closed);
    EXPECT_FALSE(loop->WatchReadable(w, 1, closed));
    EXPECT_FALSE(loop->UnwatchReadable(w, 1));

    ASSERT_TRUE(loop->WatchReadable(w, 1, pipe.reader()));
    pipe.Put('x');
    ASSERT_TRUE(RunUntil([&] { return told >= 3; }));
    EXPECT_TRUE(loop->UnwatchReadable(w, 1));
    const int toldAtUnwatch = told;
    ASSERT_TRUE(loop->SetTimer(clock, 1, 10));
    ASSERT_TRUE(RunUntil([&] { return clockTicks >= 3; }));
    EXPECT_EQ(told, toldAtUnwatch) << "told after the watch was gone";
    EXPECT_EQ(pipe.Drain(), "x");
    loop->DestroyWindow(clock);
    loop->DestroyWindow(w);
}

platform::SignalWake* g_wake = nullptr;
void NotifyWake(int) { g_wake->Notify(); }

// A signal that reaches the thread waiting in the loop wakes it through a
// descriptor its handler writes to, with nothing else due for seconds.
TEST_P(LoopContract, ASignalWakesTheLoop) {
    platform::SignalWake wake;
    ASSERT_TRUE(wake.ok());
    g_wake = &wake;
    struct sigaction action {}, previous{};
    action.sa_handler = NotifyWake;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

    int woken = 0;
    const WindowHandle w = loop->CreateHiddenWindow([&](Message& m) {
        if (m.Msg != platform::kWmReadable) return;
        wake.Drain();
        ++woken;
    });
    ASSERT_TRUE(loop->WatchReadable(w, 1, wake.Descriptor()));
    const pthread_t waiting = pthread_self();
    std::thread signaller([waiting] { pthread_kill(waiting, SIGUSR1); });
    const bool woke = RunUntil([&] { return woken > 0; });
    signaller.join();
    EXPECT_TRUE(woke);
    EXPECT_EQ(woken, 1);
    loop->DestroyWindow(w);
    sigaction(SIGUSR1, &previous, nullptr);
    g_wake = nullptr;
}
#endif

}  // namespace
