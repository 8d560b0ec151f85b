// The fake backend's own promises that the driver and window tests build on.
#include <gtest/gtest.h>

#include <set>

#include "platform/fake/FakeServices.h"

using platform::FakeServices;
using platform::kInvalidHandle;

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
    std::uint32_t read = 99;
    ASSERT_TRUE(fake.ReadFile(h, buffer, 3, &read));
    EXPECT_EQ(read, 3u);
    EXPECT_EQ(buffer[2], 3);
    EXPECT_EQ(dev.rx.size(), 2u);

    dev.writeLimit = 2;
    std::uint32_t written = 0;
    const std::uint8_t out[] = {9, 8, 7};
    ASSERT_TRUE(fake.WriteFile(h, out, 3, &written));
    EXPECT_EQ(written, 2u);
    dev.writeFails = true;
    EXPECT_FALSE(fake.WriteFile(h, out, 3, &written));
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(dev.tx, (std::vector<std::uint8_t>{9, 8}));

    fake.PurgeComm(h, platform::kPurgeTxAbort | platform::kPurgeTxClear);
    EXPECT_EQ(dev.rx.size(), 2u);
    fake.PurgeComm(h, platform::kPurgeRxClear);
    EXPECT_TRUE(dev.rx.empty());
    EXPECT_EQ(dev.tx.size(), 2u) << "bytes the device took stay taken";
    EXPECT_EQ(dev.purges, 2);

    dev.clearCommErrorFails = true;
    EXPECT_FALSE(fake.ClearCommError(h, nullptr, &status));
    EXPECT_FALSE(fake.ReadFile(h + 1, buffer, 1, &read)) << "unknown handle";
    EXPECT_EQ(read, 0u);
}

TEST(FakeServicesTest, ClockAdvancesAfterEachReadingWhenAsked) {
    FakeServices fake;
    fake.now = 0xFFFFFFFEu;
    fake.autoAdvance = 3;
    EXPECT_EQ(fake.GetTickCount(), 0xFFFFFFFEu);
    EXPECT_EQ(fake.GetTickCount(), 1u);
    EXPECT_EQ(fake.CountCalls("GetTickCount"), 2);
}

TEST(FakeServicesTest, FiringTimersSurvivesProceduresThatChangeTheTimers) {
    FakeServices fake;
    std::vector<std::string> fired;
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

    fake.FireTimers();
    EXPECT_EQ(fired, std::vector<std::string>{"a"});
    fake.FireTimers();
    EXPECT_EQ(fired, (std::vector<std::string>{"a", "c"}));
    EXPECT_FALSE(fake.WindowExists(c));
    EXPECT_TRUE(fake.timers.empty());
    EXPECT_FALSE(fake.SetTimer(c, 1, 10)) << "no timer on a destroyed window";
}
