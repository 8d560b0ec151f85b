// The port's handle across the loss and return of its device, on the fake's
// manual clock: what is called, in which order, and when.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ReconnectingPorts.h"
#include "platform/fake/FakeServices.h"

namespace {

using namespace platform;

const std::string kCom1 = R"(\\.\COM1)";

// The settings as first given. The retry test changes only the speed, to tell the latest settings
// from these.
DeviceControlBlock Settings() {
    DeviceControlBlock dcb;
    dcb.DCBlength = kDcbLength;
    dcb.BaudRate = 57600;
    dcb.Flags = kDcbBinary | kDcbDtrControlEnable | kDcbRtsControlEnable;
    dcb.ByteSize = 8;
    return dcb;
}

// The wrapper under test sits on the fake, and time moves only when a test advances it. A test
// therefore moves the clock, polls once, and compares the exact calls that reached the fake.
class ReconnectTest : public testing::Test {
protected:
    void SetUp() override {
        // A loss noticed before the clock is advanced is dated 1000, which makes the first retry
        // due at 1250.
        fake.now = 1000;
        h = services.CreateFile(kCom1);
        ASSERT_GT(h, 0);
        ASSERT_TRUE(services.SetCommState(h, Settings()));
        // Queue sizes, line settings and time-outs are all set here, so a reopened device must be
        // given all three again.
        ASSERT_TRUE(services.SetupComm(h, 2048, 2048));
        ASSERT_TRUE(services.SetCommTimeouts(h, CommTimeouts{1, 0, 1, 0, 1}));
    }

    // This query is where a loss is noticed and a reopening is tried, so its result tells whether
    // the device is there after the poll.
    bool Poll() {
        CommStatus status;
        return services.ClearCommError(h, nullptr, &status);
    }

    // Unplugs COM1 and lets a poll notice it.
    void Lose() {
        fake.Unplug(kCom1);
        EXPECT_FALSE(Poll());
        EXPECT_TRUE(services.DeviceLost(h));
    }

    FakeServices fake;
    // The reporter writes to `told`, which is constructed after `services` and destroyed before
    // it, so it may run only between the two.
    ReconnectingPorts services{fake, fake, [this](const std::string& line) { told.push_back(line); }};
    std::vector<std::string> told;
    Handle h = 0;
};

TEST_F(ReconnectTest, ABehavingDevicePassesStraightThrough) {
    fake.Com(1).rx = {'h', 'i'};
    fake.ClearCalls();
    CommStatus status;
    ASSERT_TRUE(services.ClearCommError(h, nullptr, &status));
    EXPECT_EQ(status.cbInQue, 2u);
    char buffer[4];
    std::uint32_t read = 0;
    ASSERT_TRUE(services.ReadFile(h, buffer, 4, &read));
    EXPECT_EQ(read, 2u);
    std::uint32_t written = 0;
    ASSERT_TRUE(services.WriteFile(h, "x", 1, &written));
    EXPECT_EQ(fake.CallNames(), (std::vector<std::string>{"ClearCommError", "ReadFile", "WriteFile"}));
    EXPECT_EQ(fake.deviceLostQueries, 0) << "no question while nothing fails";
    EXPECT_TRUE(told.empty());
}

TEST_F(ReconnectTest, ALostDeviceIsReleasedAtOnceAndEveryCallFailsWithoutTouchingIt) {
    fake.Unplug(kCom1);
    fake.ClearCalls();
    EXPECT_FALSE(Poll());
    // The order counts: the failed query, then the release of the dead handle, then the reading of
    // the clock from which the retry period runs.
    EXPECT_EQ(fake.CallNames(), (std::vector<std::string>{"ClearCommError", "CloseHandle", "GetTickCount"}));
    EXPECT_TRUE(services.DeviceLost(h));
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find("COM1"), std::string::npos);

    fake.ClearCalls();
    std::uint32_t count = 99, modem = 0;
    char byte = 'x';
    EXPECT_FALSE(services.WriteFile(h, &byte, 1, &count));
    EXPECT_EQ(count, 0u);
    EXPECT_FALSE(services.ReadFile(h, &byte, 1, &count));
    EXPECT_FALSE(services.PurgeComm(h, kPurgeRxClear));
    EXPECT_FALSE(services.GetCommModemStatus(h, &modem));
    // The clock has not moved since the loss, so this poll must fail without trying to open
    // anything.
    EXPECT_FALSE(Poll()) << "not due yet";
    EXPECT_EQ(fake.CallNames(false), std::vector<std::string>{}) << "nothing reaches the backend";
}

TEST_F(ReconnectTest, RetriesEveryPeriodAndReopensWithTheRememberedSettingsThenPurgesInput) {
    Lose();
    // The loss is dated 1000. At 1249 nothing is tried; at 1250 the first try fails and starts a
    // new period; at 1350 nothing is due; at 1500 the second try finds the device plugged in.
    fake.Advance(249);
    fake.ClearCalls();
    EXPECT_FALSE(Poll());
    EXPECT_EQ(fake.CountCalls("ReopenFile"), 0) << "not before 250 ms";
    fake.Advance(1);
    EXPECT_FALSE(Poll());
    EXPECT_EQ(fake.CountCalls("ReopenFile"), 1) << "absent: tried, failed";
    fake.Advance(100);
    EXPECT_FALSE(Poll());
    EXPECT_EQ(fake.CountCalls("ReopenFile"), 1) << "the period restarts at each try";

    // A setting changed while the device was away is the one it gets back.
    DeviceControlBlock faster = Settings();
    // The call fails because there is no device to set, yet the value must be remembered: the
    // reopened device is expected at 115200, not at 57600.
    faster.BaudRate = 115200;
    EXPECT_FALSE(services.SetCommState(h, faster));

    fake.Plug(kCom1);
    // Input from before the port was taken again; it must not be read as an answer to anything
    // sent afterwards.
    fake.Com(1).rx = {'s', 't', 'a', 'l', 'e'};
    fake.Advance(150);
    fake.ClearCalls();
    ASSERT_TRUE(Poll());
    // The purge comes after the settings, so whatever arrived before they were in place is dropped
    // as well.
    EXPECT_EQ(fake.CallNames(false), (std::vector<std::string>{"ReopenFile", "SetCommState", "SetupComm",
                                                               "SetCommTimeouts", "PurgeComm"}));
    const FakeDevice& device = fake.Com(1);
    EXPECT_EQ(device.dcb.BaudRate, 115200u);
    EXPECT_EQ(device.timeouts.WriteTotalTimeoutConstant, 1u);
    EXPECT_EQ(device.inQueueSize, 2048u);
    // The last entry is one that CallNames(false) leaves out, so the purge is the one before it.
    const FakeCall& purge = fake.calls[fake.calls.size() - 2];
    ASSERT_EQ(purge.name, "PurgeComm");
    EXPECT_EQ(purge.args[1], kPurgeRxAbort | kPurgeRxClear) << "input only: nothing sent is lost";
    EXPECT_TRUE(device.rx.empty());
    EXPECT_FALSE(services.DeviceLost(h));

    std::uint32_t written = 0;
    EXPECT_TRUE(services.WriteFile(h, "x", 1, &written));
    EXPECT_EQ(fake.Com(1).tx, std::vector<std::uint8_t>{'x'}) << "the same handle works again";
}

// A line function reaches the device as it is, with the device's reason
// when refused; while the device is gone it fails at once, and nothing of
// it is replayed when the device returns.
TEST_F(ReconnectTest, LineFunctionsPassThroughAndFailWhileTheDeviceIsGone) {
    // In this state the fake still takes a break but refuses DTR, which shows a success and a
    // refusal on the same open device.
    fake.Com(1).noModemLines = true;
    fake.ClearCalls();
    EXPECT_TRUE(services.EscapeCommFunction(h, kSetBreak));
    EXPECT_FALSE(services.EscapeCommFunction(h, kClrDtr));
    EXPECT_EQ(services.LineFunctionFailure(h), "the device has no modem lines");
    ASSERT_EQ(fake.CallNames(), (std::vector<std::string>{"EscapeCommFunction", "EscapeCommFunction"}));
    EXPECT_EQ(fake.calls[1].args[1], kClrDtr);
    EXPECT_FALSE(services.DeviceLost(h)) << "a refusal is no loss";

    Lose();
    fake.ClearCalls();
    EXPECT_FALSE(services.EscapeCommFunction(h, kSetDtr));
    // The backend is not asked, as the count below shows, so this reason is the wrapper's own and
    // replaces the device's earlier one.
    EXPECT_EQ(services.LineFunctionFailure(h), "the device has gone");
    EXPECT_EQ(fake.CountCalls("EscapeCommFunction"), 0);

    fake.Plug(kCom1);
    fake.Advance(250);
    ASSERT_TRUE(Poll());
    // Neither the break set before the loss nor the DTR call refused during it is repeated.
    EXPECT_EQ(fake.CountCalls("EscapeCommFunction"), 0) << "back with its settings alone";
    EXPECT_TRUE(services.EscapeCommFunction(h, kClrBreak));
}

TEST_F(ReconnectTest, ADeviceHeldElsewhereStaysLostAndIsToldOnce) {
    Lose();
    fake.Plug(kCom1);
    // The name is there again but the open is refused, so each of the five periods brings one try.
    // The reason is the same each time and is told only with the first.
    fake.Com(1).openRefused = true;
    for (int i = 0; i < 5; ++i) {
        fake.Advance(250);
        EXPECT_FALSE(Poll());
    }
    EXPECT_EQ(fake.CountCalls("ReopenFile"), 5);
    EXPECT_EQ(told.size(), 2u) << "the loss, then the reason once";
    fake.Com(1).openRefused = false;
    fake.Advance(250);
    EXPECT_TRUE(Poll());
    EXPECT_EQ(told.size(), 3u) << "and the return";
}

TEST_F(ReconnectTest, ClosingALostPortLeavesNothingBehind) {
    Lose();
    // The backend's handle was already closed when the loss was noticed, but the caller's handle
    // stays valid until this call and must close exactly once.
    EXPECT_TRUE(services.CloseHandle(h));
    EXPECT_FALSE(services.CloseHandle(h));
    fake.Plug(kCom1);
    const Handle again = services.CreateFile(kCom1);
    EXPECT_GT(again, 0);
    EXPECT_FALSE(services.DeviceLost(again));
}

TEST_F(ReconnectTest, AnOpenThatFailsSaysWhy) {
    fake.Com(2).exists = false;
    // A first open that fails is not retried later: the caller gets no handle, only one line with
    // the port's name and the reason.
    EXPECT_EQ(services.CreateFile(R"(\\.\COM2)"), kInvalidHandle);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find("COM2"), std::string::npos);
    EXPECT_NE(told[0].find("no such device"), std::string::npos);
}

}  // namespace
