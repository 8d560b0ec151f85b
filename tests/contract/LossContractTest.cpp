// A device that goes away and comes back, on each backend behind the
// reconnecting wrapper: the handle stays, calls fail at once while the
// device is gone, and it is reopened by name (at most every 250 ms) with
// the settings last asked for and nothing left over in its input.
#include "platform/LostDevice.h"
#include "tests/contract/ContractTest.h"

namespace {

using namespace platform;

class LossContract : public ContractTest {
protected:
    // Asks for the queue counts until they come; the backend's clock when
    // they did, if they did.
    std::optional<std::uint32_t> AwaitReturn(Ports& s, Handle h, CommStatus& status) {
        std::optional<std::uint32_t> backAt;
        rig->Await(
            [&] {
                if (!s.ClearCommError(h, nullptr, &status)) return false;
                backAt = rig->EventLoop().GetTickCount();
                return true;
            },
            kPatienceMs);
        return backAt;
    }

    void ExpectEveryCallFails(Ports& s, Handle h) {
        char buffer[8] = {};
        std::uint32_t count = 99;
        EXPECT_FALSE(s.ReadFile(h, buffer, sizeof buffer, &count));
        EXPECT_EQ(count, 0u);
        count = 99;
        EXPECT_FALSE(s.WriteFile(h, "x", 1, &count));
        EXPECT_EQ(count, 0u);
        EXPECT_FALSE(s.PurgeComm(h, kPurgeRxClear));
        EXPECT_FALSE(s.GetCommModemStatus(h, &count));
        EXPECT_FALSE(s.ClearCommError(h, nullptr, nullptr));
    }
};
ORBA_FOR_EVERY_BACKEND(LossContract);

TEST_P(LossContract, AReturningDeviceIsReopenedWithItsSettingsAndAnEmptyInput) {
    Ports& s = rig->Reconnecting();
    const Handle h = OpenAsTheDriver(s);
    rig->FarEndSend("before");
    ASSERT_TRUE(AwaitInQueue(s, h, 6));
    EXPECT_EQ(Read(s, h, 6), "before");

    rig->Unplug();
    EXPECT_FALSE(s.ClearCommError(h, nullptr, nullptr));
    EXPECT_TRUE(s.DeviceLost(h));
    ExpectEveryCallFails(s, h);
    // Settings asked for meanwhile are the ones the device comes back with.
    const DeviceControlBlock askedWhileGone = LineBlock(115200, 8, kNoParity, kTwoStopBits);
    EXPECT_FALSE(s.SetCommState(h, askedWhileGone));
    // Gone for longer than a retry period: the retry finds nothing.
    EXPECT_FALSE(rig->Await([&] { return s.ClearCommError(h, nullptr, nullptr); },
                            LostDevice::kRetryPeriodMs + 150));
    EXPECT_TRUE(s.DeviceLost(h));

    rig->PlugBack();
    rig->FarEndSend("stale");  // before the port is reopened: nobody's line
    CommStatus status;
    ASSERT_TRUE(AwaitReturn(s, h, status));
    EXPECT_FALSE(s.DeviceLost(h));
    EXPECT_EQ(status.cbInQue, 0u);
    EXPECT_EQ(rig->Kept(), (LineFormat{115200, 8, kNoParity, kTwoStopBits}));
    rig->FarEndSend("fresh");
    ASSERT_TRUE(AwaitInQueue(s, h, 5));
    EXPECT_EQ(Read(s, h, 16), "fresh");
    std::uint32_t written = 0;
    EXPECT_TRUE(s.WriteFile(h, "ok", 2, &written));
    EXPECT_EQ(written, 2u);
    EXPECT_EQ(AwaitAtFarEnd(2), "ok");
}

// Back at once, the device is still looked for only once the retry period
// since the loss has passed.
TEST_P(LossContract, ADeviceBackAtOnceIsReopenedAfterTheRetryPeriod) {
    Ports& s = rig->Reconnecting();
    const Handle h = OpenAsTheDriver(s);
    for (int loss = 1; loss <= 2; ++loss) {
        SCOPED_TRACE(loss);
        rig->Unplug();
        const std::uint32_t lostBy = rig->EventLoop().GetTickCount();
        EXPECT_FALSE(s.ClearCommError(h, nullptr, nullptr));
        EXPECT_TRUE(s.DeviceLost(h));
        rig->PlugBack();
        CommStatus status;
        const std::optional<std::uint32_t> backAt = AwaitReturn(s, h, status);
        ASSERT_TRUE(backAt);
        EXPECT_GE(*backAt - lostBy, LostDevice::kRetryPeriodMs);
        EXPECT_EQ(rig->Kept(), (LineFormat{57600, 8, kNoParity, kOneStopBit}));
    }
}

}  // namespace
