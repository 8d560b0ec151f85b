// The fake backend's own promises that the driver and window tests build on.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <vector>

#include "platform/fake/FakeServices.h"

using platform::FakeServices;
using platform::kInvalidHandle;

// Handles start at 0x100, clear of the 0 that the driver uses for a closed port. Each of the three
// rounds opens, is refused a second open, closes, and then fails to close again; the set collects
// the handles to show that a stale one cannot come to mean a later open.
TEST(FakeServicesTest, OpensAreExclusiveAndHandlesAreNeverZero) {
    FakeServices fake;
    fake.Com(3).exists = false;
    fake.Com(4).openRefused = true;
    EXPECT_EQ(fake.CreateFile("\\\\.\\COM3"), kInvalidHandle);
    EXPECT_EQ(fake.CreateFile("\\\\.\\COM4"), kInvalidHandle);

    std::set<platform::Handle> seen;
    for (int round = 0; round < 3; ++round) {
        const platform::Handle h = fake.CreateFile("\\\\.\\COM1");
        ASSERT_GE(h, 0x100);
        EXPECT_TRUE(seen.insert(h).second) << "a handle is not reused";
        EXPECT_EQ(fake.CreateFile("\\\\.\\COM1"), kInvalidHandle) << "already open";
        EXPECT_EQ(fake.DeviceOf(h), &fake.Com(1));
        EXPECT_TRUE(fake.CloseHandle(h));
        EXPECT_EQ(fake.DeviceOf(h), nullptr);
        EXPECT_FALSE(fake.CloseHandle(h));
    }
    // Refused opens are recorded too, which the driver tests rely on when they look for a lone
    // CreateFile after a failure.
    EXPECT_EQ(fake.calls[0].text, "\\\\.\\COM3");
}

TEST(FakeServicesTest, DeviceQueuesReadWriteAndPurge) {
    FakeServices fake;
    platform::FakeDevice& dev = fake.Com(1);
    const platform::Handle h = fake.CreateFile("\\\\.\\COM1");
    dev.rx = {1, 2, 3, 4, 5};
    dev.outQueue = 7;
    platform::CommStatus status;
    ASSERT_TRUE(fake.ClearCommError(h, nullptr, &status));
    EXPECT_EQ(status.cbInQue, 5u);
    EXPECT_EQ(status.cbOutQue, 7u);

    std::uint8_t buffer[8] = {};
    // 99 is a value the call would not produce, so the check shows that the count was really
    // written.
    std::uint32_t read = 99;
    ASSERT_TRUE(fake.ReadFile(h, buffer, 3, &read));
    EXPECT_EQ(read, 3u);
    EXPECT_EQ(buffer[2], 3);
    EXPECT_EQ(dev.rx.size(), 2u);

    dev.writeLimit = 2;
    std::uint32_t written = 0;
    const std::uint8_t out[] = {9, 8, 7};
    ASSERT_TRUE(fake.WriteFile(h, out, 3, &written));
    // A short write still reports success, so the caller has to look at the count and not only at
    // the result.
    EXPECT_EQ(written, 2u);
    dev.writeFails = true;
    EXPECT_FALSE(fake.WriteFile(h, out, 3, &written));
    // A failed write sets the count to 0, so the 2 left from the write before cannot be mistaken
    // for progress.
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(dev.tx, (std::vector<std::uint8_t>{9, 8}));

    // Output flags leave the input queue alone: the two unread bytes are still there until the
    // next purge names the input.
    fake.PurgeComm(h, platform::kPurgeTxAbort | platform::kPurgeTxClear);
    EXPECT_EQ(dev.rx.size(), 2u);
    fake.PurgeComm(h, platform::kPurgeRxClear);
    EXPECT_TRUE(dev.rx.empty());
    EXPECT_EQ(dev.tx.size(), 2u) << "bytes the device took stay taken";
    EXPECT_EQ(dev.purges, 2);

    dev.clearCommErrorFails = true;
    EXPECT_FALSE(fake.ClearCommError(h, nullptr, &status));
    EXPECT_FALSE(fake.ReadFile(h + 1, buffer, 1, &read)) << "unknown handle";
    // The count is zeroed even when the handle is unknown.
    EXPECT_EQ(read, 0u);
}

TEST(FakeServicesTest, ClockAdvancesAfterEachReadingWhenAsked) {
    FakeServices fake;
    fake.now = 0xFFFFFFFEu;
    fake.autoAdvance = 3;
    EXPECT_EQ(fake.GetTickCount(), 0xFFFFFFFEu);
    // A reading returns the time before the step is added, so the first gives 0xFFFFFFFE; adding 3
    // wraps past 2^32 to 1.
    EXPECT_EQ(fake.GetTickCount(), 1u);
    EXPECT_EQ(fake.CountCalls("GetTickCount"), 2);
}

TEST(FakeServicesTest, FiringTimersSurvivesProceduresThatChangeTheTimers) {
    FakeServices fake;
    std::vector<std::string> fired;
    // Declared ahead of the windows because the first procedure refers to `b` and `c`, which get
    // their values only later; the lambdas capture by reference and read them when the timers
    // fire.
    platform::WindowHandle a = 0, b = 0, c = 0;
    a = fake.CreateHiddenWindow([&](platform::Message& m) {
        fired.push_back("a");
        fake.KillTimer(b, 1);        // killed before its turn
        fake.SetTimer(c, 1, 10);     // new: not in this round
        fake.KillTimer(a, m.WParam); // its own timer, as ClosePort does
    });
    b = fake.CreateHiddenWindow([&](platform::Message&) { fired.push_back("b"); });
    c = fake.CreateHiddenWindow([&](platform::Message&) {
        fired.push_back("c");
        fake.DestroyWindow(c);  // a procedure may destroy its own window
    });
    ASSERT_TRUE(a && b && c && a != b && b != c);
    fake.SetTimer(a, 1, 50);
    fake.SetTimer(b, 1, 50);

    // Both timers are due, but the first procedure removes the second window's timer before its
    // turn and sets one on the third, which has to wait for the next round.
    fake.FireTimers();
    EXPECT_EQ(fired, std::vector<std::string>{"a"});
    fake.FireTimers();
    EXPECT_EQ(fired, (std::vector<std::string>{"a", "c"}));
    EXPECT_FALSE(fake.WindowExists(c));
    // Destroying the window took its timer with it, so nothing is left that could call a procedure
    // that no longer has a window.
    EXPECT_TRUE(fake.timers.empty());
    EXPECT_FALSE(fake.SetTimer(c, 1, 10)) << "no timer on a destroyed window";
}

namespace {

using platform::DeviceControlBlock;

// Builds a block that passes the fake's checks unless an argument is out of range. The XON and
// XOFF characters must differ, since equal ones are refused, and that would hide the fault a case
// is meant to test.
DeviceControlBlock Block(std::uint32_t baud, std::uint8_t bits, std::uint8_t parity,
                         std::uint8_t stop = platform::kOneStopBit) {
    DeviceControlBlock dcb;
    dcb.DCBlength = platform::kDcbLength;
    dcb.BaudRate = baud;
    dcb.ByteSize = bits;
    dcb.Parity = parity;
    dcb.StopBits = stop;
    dcb.XonChar = 17;
    dcb.XoffChar = 19;
    return dcb;
}

// The four fields by which a case tells what the device kept; the defaulted comparison checks them
// all in one expectation.
struct Format {
    std::uint32_t baud;
    std::uint8_t bits, parity, stop;
    bool operator==(const Format&) const = default;
};

Format FormatOf(const DeviceControlBlock& dcb) { return {dcb.BaudRate, dcb.ByteSize, dcb.Parity, dcb.StopBits}; }

}  // namespace

// As the Linux backend: a block no device can carry is refused and changes
// nothing; a device that keeps only part (a pseudo-terminal) keeps the rest
// and says it failed.
TEST(FakeServicesTest, SettingsAreRefusedOrKeptInPartAsOnARealDevice) {
    using namespace platform;
    // Applied first in each case, so that a refused block shows as this format still being in
    // place.
    const DeviceControlBlock before = Block(57600, 8, kNoParity);
    DeviceControlBlock sameXonXoff = Block(9600, 8, kNoParity);
    sameXonXoff.Flags |= kDcbOutX;
    sameXonXoff.XoffChar = sameXonXoff.XonChar;
    struct Case {
        const char* what;
        bool keepsOnly8BitsNoParity;
        DeviceControlBlock asked;
        bool accepted;
        Format kept;
    };
    // A false result has two meanings. The pseudo-terminal asked for 7E2 reports failure yet has
    // taken the speed 9600 and two stop bits, keeping 8 bits and no parity. An invalid block
    // changes nothing, even on the pseudo-terminal: with 4 data bits the speed stays 57600 and is
    // not kept in part.
    const Case cases[] = {
        {"a UART keeps 7E2", false, Block(9600, 7, kEvenParity, kTwoStopBits), true, {9600, 7, kEvenParity, kTwoStopBits}},
        {"a pty keeps speed and stop bits of 7E2", true, Block(9600, 7, kEvenParity, kTwoStopBits), false,
         {9600, 8, kNoParity, kTwoStopBits}},
        {"a pty keeps 8N2 whole", true, Block(115200, 8, kNoParity, kTwoStopBits), true, {115200, 8, kNoParity, kTwoStopBits}},
        {"9 data bits", false, Block(9600, 9, kNoParity), false, FormatOf(before)},
        {"4 data bits", true, Block(9600, 4, kNoParity), false, FormatOf(before)},
        {"parity code 5", false, Block(9600, 8, 5), false, FormatOf(before)},
        {"stop-bit code 3", false, Block(9600, 8, kNoParity, 3), false, FormatOf(before)},
        {"speed 0", false, Block(0, 8, kNoParity), false, FormatOf(before)},
        {"XON equal to XOFF", true, sameXonXoff, false, FormatOf(before)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new fake for each case, so no format carries over from the case before.
        FakeServices fake;
        fake.Com(1).keepsOnly8BitsNoParity = c.keepsOnly8BitsNoParity;
        const Handle h = fake.CreateFile("\\\\.\\COM1");
        ASSERT_TRUE(fake.SetCommState(h, before));
        EXPECT_EQ(fake.SetCommState(h, c.asked), c.accepted);
        EXPECT_EQ(FormatOf(fake.Com(1).dcb), c.kept);
    }
}

// Reads never wait, so the abort flag has no read to stop and drops nothing;
// flags the backend does not know are refused before anything is done.
TEST(FakeServicesTest, OnlyTheClearFlagEmptiesTheInputAndUnknownFlagsAreRefused) {
    using namespace platform;
    struct Case {
        const char* what;
        std::uint32_t flags;
        bool accepted, emptied;
    };
    // The last but one case carries a flag that would clear the input by itself; the unknown bit
    // makes the whole call fail, so the bytes stay.
    const Case cases[] = {
        {"abort alone", kPurgeRxAbort, true, false},
        {"clear alone", kPurgeRxClear, true, true},
        {"output flags", kPurgeTxAbort | kPurgeTxClear, true, false},
        {"an unknown bit", 0x10, false, false},
        {"clear with an unknown bit", kPurgeRxClear | 0x10, false, false},
        {"the top bit", 0x80000000u, false, false},
    };
    FakeServices fake;
    FakeDevice& dev = fake.Com(1);
    const Handle h = fake.CreateFile("\\\\.\\COM1");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dev.rx = {1, 2, 3};
        // The counter runs on over the whole loop, so only the difference tells whether this call
        // was counted.
        const int purgesBefore = dev.purges;
        EXPECT_EQ(fake.PurgeComm(h, c.flags), c.accepted);
        EXPECT_EQ(dev.rx.empty(), c.emptied);
        EXPECT_EQ(dev.purges - purgesBefore, c.accepted ? 1 : 0);
    }
}

// A full device takes what fits; a write it cannot take whole spends its
// time-out (constant + multiplier x count) waiting for room on the clock.
TEST(FakeServicesTest, AFullDeviceTakesWhatFitsAndAShortWriteWaitsOutItsTimeout) {
    using namespace platform;
    FakeServices fake;
    FakeDevice& dev = fake.Com(1);
    dev.capacity = 10;
    const Handle h = fake.CreateFile("\\\\.\\COM1");
    // The last two values are the write multiplier 2 and constant 30, so a short write of 10 bytes
    // waits 30 + 2 x 10 = 50 ms.
    ASSERT_TRUE(fake.SetCommTimeouts(h, {0, 0, 0, 2, 30}));
    const std::uint8_t data[16] = {};
    struct Step {
        const char* what;
        std::function<void()> before;
        std::uint32_t count, taken, waited;
    };
    // The steps share one device and depend on their order. 4 of 10 places fill, then 6 of the 10
    // bytes asked for fit, then none. When the far end has read 5, five places are free and 5 of 8
    // bytes go in. The wait is worked out from the count asked for, not from what was left over:
    // 30 + 2 x 8 = 46. The last step finds the device full again.
    const Step steps[] = {
        {"room for all", [] {}, 4, 4, 0},
        {"room for part", [] {}, 10, 6, 30 + 2 * 10},
        {"full", [] {}, 1, 0, 30 + 2 * 1},
        {"the far end read five", [&] { dev.farEndRead = 5; }, 8, 5, 30 + 2 * 8},
        {"the old fake: no wait", [&] { dev.shortWriteWaits = false; }, 8, 0, 0},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        s.before();
        const std::uint32_t start = fake.now;
        std::uint32_t written = 99;
        EXPECT_TRUE(fake.WriteFile(h, data, s.count, &written));
        EXPECT_EQ(written, s.taken);
        EXPECT_EQ(fake.now - start, s.waited);
    }
    // 4 + 6 + 5 = 15: `tx` keeps all bytes ever taken, including those the far end has read, so it
    // can grow past the capacity of 10.
    EXPECT_EQ(dev.tx.size(), 15u);
}

// As on the event loop: no period shorter than 10 ms, so a period of 0
// cannot fire at every pass.
TEST(FakeServicesTest, TimersFireAsTheClockRunsWithPeriodsOfAtLeastTenMs) {
    struct Case {
        std::uint32_t asked, period;
        int ticksIn100Ms;
    };
    // The expected ticks are 100 divided by the period, rounded down: 30 gives ticks at 30, 60 and
    // 90, and 250 gives none. Requests of 0 and 1 are raised to 10.
    const Case cases[] = {{0, 10, 10}, {1, 10, 10}, {10, 10, 10}, {30, 30, 3}, {250, 250, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        FakeServices fake;
        // 64 ms before the wrap, so a run of 100 ms has due times on both sides of it.
        fake.now = 0xFFFFFFC0u;  // the clock wraps meanwhile
        int ticks = 0;
        const platform::WindowHandle w = fake.CreateHiddenWindow([&](platform::Message&) { ++ticks; });
        ASSERT_TRUE(fake.SetTimer(w, 1, c.asked));
        EXPECT_EQ(fake.timers.at({w, 1}), c.period);
        fake.RunClock(100);
        EXPECT_EQ(ticks, c.ticksIn100Ms);
        EXPECT_EQ(fake.now, 0xFFFFFFC0u + 100);
    }
}

TEST(FakeServicesTest, ATimerTheClockPassedFiresOnceAndAKilledOneNotAtAll) {
    FakeServices fake;
    std::vector<std::uint32_t> ticks;
    platform::WindowHandle w = 0;
    w = fake.CreateHiddenWindow([&](platform::Message& m) {
        ticks.push_back(m.WParam);
        fake.KillTimer(w, 2);  // the first tick stops the other timer
    });
    ASSERT_TRUE(fake.SetTimer(w, 1, 10));
    ASSERT_TRUE(fake.SetTimer(w, 2, 10));
    // Advance only moves the clock and fires nothing. Both timers are now overdue by several
    // periods, and the run of 0 ms that follows serves them.
    fake.Advance(95);
    fake.RunClock(0);
    // The nine periods that went by give a single tick; missed ones are not made up. Timer 2 was
    // due as well, but the first tick removed it.
    EXPECT_EQ(ticks, std::vector<std::uint32_t>{1});
    fake.RunClock(10);
    EXPECT_EQ(ticks, (std::vector<std::uint32_t>{1, 1}));
}

// A device that comes back is a fresh one: the handle that saw it go stays
// lost, and a new open finds it unset and empty.
TEST(FakeServicesTest, APluggedBackDeviceIsFresh) {
    using namespace platform;
    FakeServices fake;
    FakeDevice& dev = fake.Com(1);
    const Handle h = fake.CreateFile("\\\\.\\COM1");
    ASSERT_TRUE(fake.SetCommState(h, Block(57600, 8, kNoParity)));
    ASSERT_TRUE(fake.SetCommTimeouts(h, {1, 0, 1, 0, 1}));
    std::uint32_t written = 0;
    ASSERT_TRUE(fake.WriteFile(h, "ab", 2, &written));
    // Settings, time-outs, unread input and two sent bytes are all in place before the unplugging,
    // so each can be seen to be gone afterwards.
    dev.rx = {7, 8};

    fake.Unplug("\\\\.\\COM1");
    EXPECT_TRUE(fake.DeviceLost(h));
    EXPECT_FALSE(fake.ClearCommError(h, nullptr, nullptr));
    // The absent device gives its own failure kind, which lets a caller tell it from other reasons
    // for a refused open.
    EXPECT_EQ(fake.CreateFile("\\\\.\\COM1"), kInvalidHandle);
    EXPECT_EQ(fake.LastOpenFailure().kind, OpenFailure::Kind::kAbsent);

    fake.Plug("\\\\.\\COM1");
    // The loss belongs to the handle, not to the device name: the port is back, yet a driver
    // holding the old handle still has to close it and open again.
    EXPECT_TRUE(fake.DeviceLost(h));
    EXPECT_EQ(dev.dcb.BaudRate, 0u);
    EXPECT_EQ(dev.timeouts.WriteTotalTimeoutConstant, 0u);
    EXPECT_TRUE(dev.rx.empty());
    // The two bytes count as read, so they no longer take up room in the returned device.
    EXPECT_EQ(dev.farEndRead, 2u) << "what it held for the far end went with it";
    const Handle again = fake.CreateFile("\\\\.\\COM1");
    EXPECT_GT(again, 0);
    // A successful open resets the failure kind, so the earlier absence does not linger.
    EXPECT_EQ(fake.LastOpenFailure().kind, OpenFailure::Kind::kNone);
}

// The message loop a program without a window framework runs: the clock
// jumps from one timer's tick to the next, `done` looked at after each, and
// with no timer left nothing could change, so it returns.
TEST(FakeServicesTest, TheMessageLoopJumpsFromTickToTickUntilDone) {
    FakeServices fake;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ticks;  // (time, timer)
    platform::WindowHandle w = 0;
    w = fake.CreateHiddenWindow([&](platform::Message& m) {
        ticks.emplace_back(fake.now, m.WParam);
        // Without this, timer 2 would stay set and tick again at 200.
        if (m.WParam == 2) fake.KillTimer(w, 2);  // a one-shot
    });
    ASSERT_TRUE(fake.SetTimer(w, 1, 30));
    ASSERT_TRUE(fake.SetTimer(w, 2, 100));
    // The condition is looked at after each tick, so the fifth one, at 120, ends the loop and the
    // clock does not go on to 150.
    fake.RunMessageLoop([&] { return ticks.size() >= 5; });
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> expected = {
        {30, 1}, {60, 1}, {90, 1}, {100, 2}, {120, 1}};
    EXPECT_EQ(ticks, expected);
    EXPECT_EQ(fake.now, 120u);

    fake.KillTimer(w, 1);
    // The condition is false for good here, so only the lack of timers can end the loop; without
    // that rule the test would hang.
    fake.RunMessageLoop([] { return false; });
    EXPECT_EQ(fake.now, 120u) << "no timer: returned at once";
    EXPECT_EQ(fake.messageLoopRuns, 2);
}
