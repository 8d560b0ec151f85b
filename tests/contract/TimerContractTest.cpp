// Hidden-window timers on each backend: no period is shorter than 10 ms, so
// a period of 0 cannot fire at every pass of the event loop.
#include "tests/contract/ContractTest.h"

namespace {

using namespace platform;

class TimerContract : public ContractTest {};
ORBA_FOR_EVERY_BACKEND(TimerContract);

TEST_P(TimerContract, PeriodsUnderTenMillisecondsAreRaisedToTen) {
    struct Case {
        std::uint32_t asked, atLeast;
    };
    const Case cases[] = {{0, 10}, {1, 10}, {30, 30}};
    Loop& s = rig->EventLoop();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        int ticks = 0;
        const WindowHandle w = s.CreateHiddenWindow([&](Message& m) {
            if (m.Msg == kWmTimer && m.WParam == 1) ++ticks;
        });
        ASSERT_NE(w, 0u);
        const std::uint32_t start = s.GetTickCount();
        ASSERT_TRUE(s.SetTimer(w, 1, c.asked));
        const auto elapsed = [&] { return s.GetTickCount() - start; };
        EXPECT_TRUE(rig->Await([&] { return ticks >= 2 && elapsed() >= 100; }, kPatienceMs));
        const std::uint32_t ran = elapsed();
        // No more ticks than whole periods in the time that ran (one spare
        // for the millisecond clock's rounding).
        EXPECT_LE(static_cast<std::uint32_t>(ticks), ran / c.atLeast + 1) << "in " << ran << " ms";
        EXPECT_TRUE(s.KillTimer(w, 1));
        s.DestroyWindow(w);
    }
}

}  // namespace
