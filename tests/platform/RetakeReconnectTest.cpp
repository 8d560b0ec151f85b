// Which device a lost port takes again, on the fake's manual clock: exact
// calls. A pseudo-terminal under the lost one's number is looked at and
// left alone until the way to it is made again; a terminal in use is never
// set up; an adapter coming back is taken as always.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/linux/DeviceWay.h"
#include "platform/LostDevice.h"
#include "platform/ReconnectingPorts.h"
#include "platform/fake/FakeServices.h"

namespace {

using namespace platform;
using Names = std::vector<std::string>;

const std::string kCom1 = R"(\\.\COM1)";
const Names kReopened = {"ReopenFile", "SetCommState", "SetCommTimeouts", "PurgeComm"};

class RetakeTest : public testing::Test {
protected:
    void Open(bool pseudoTerminal) {
        fake.Com(1).pseudoTerminal = pseudoTerminal;
        h = services.CreateFile(kCom1);
        ASSERT_GT(h, 0);
        DeviceControlBlock dcb;
        dcb.DCBlength = kDcbLength;
        dcb.BaudRate = 57600;
        dcb.ByteSize = 8;
        ASSERT_TRUE(services.SetCommState(h, dcb));
        ASSERT_TRUE(services.SetCommTimeouts(h, CommTimeouts{1, 0, 1, 0, 1}));
        fake.Unplug(kCom1);
        ASSERT_FALSE(Poll());
        fake.Plug(kCom1);  // something answers to the name again
        told.clear();
        fake.ClearCalls();
    }

    bool Poll() {
        CommStatus status;
        return services.ClearCommError(h, nullptr, &status);
    }

    // One retry period on, one poll; the calls it made.
    Names Retry() {
        fake.ClearCalls();
        fake.Advance(LostDevice::kRetryPeriodMs);
        Poll();
        return fake.CallNames(false);
    }

    FakeServices fake;
    ReconnectingPorts services{fake, fake, [this](const std::string& line) { told.push_back(line); }};
    std::vector<std::string> told;
    Handle h = 0;
};

TEST_F(RetakeTest, AnAdapterBackUnderItsNameIsTakenAtTheFirstTry) {
    Open(false);
    EXPECT_EQ(Retry(), kReopened);
    EXPECT_FALSE(services.DeviceLost(h));
}

TEST_F(RetakeTest, APseudoTerminalUnderTheOldNumberIsLeftAloneUntilTheWayIsMadeAgain) {
    Open(true);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(Retry(), Names{"ReopenFile"}) << "try " << i;
    EXPECT_TRUE(services.DeviceLost(h));
    EXPECT_EQ(told, Names{"COM1 cannot be opened again: " + kCom1 + ": " + kReusedNumberText}) << "told once";

    fake.Repoint(kCom1);
    EXPECT_EQ(Retry(), kReopened);
    EXPECT_FALSE(services.DeviceLost(h));
    EXPECT_EQ(told.back(), "COM1: the device is back");

    // Lost again: the way it was taken through is now the old one.
    fake.Unplug(kCom1);
    EXPECT_FALSE(Poll());
    fake.Plug(kCom1);
    EXPECT_EQ(Retry(), Names{"ReopenFile"});
    fake.Repoint(kCom1);
    EXPECT_EQ(Retry(), kReopened);
}

TEST_F(RetakeTest, ATerminalInUseIsNeverSetUpAndItsHolderIsToldOnce) {
    for (const bool pseudoTerminal : {false, true}) {
        SCOPED_TRACE(pseudoTerminal ? "a pseudo-terminal" : "a serial port");
        fake.Com(1) = FakeDevice{};
        Open(pseudoTerminal);
        fake.Com(1).foreignTerminal = "is the terminal of process 4242 (bash)";
        fake.Repoint(kCom1);  // even through a way made again
        for (int i = 0; i < 3; ++i) EXPECT_EQ(Retry(), Names{"ReopenFile"});
        EXPECT_EQ(told, Names{"COM1 cannot be opened again: " + kCom1 + ": is the terminal of process 4242 (bash)"});
        fake.Com(1).foreignTerminal.reset();  // the session ended
        EXPECT_EQ(Retry(), kReopened);
        services.CloseHandle(h);
    }
}

TEST_F(RetakeTest, ATerminalInUseIsRefusedAtTheStartWithTheReasonTold) {
    fake.Com(1).foreignTerminal = "is the kernel's console";
    EXPECT_EQ(services.CreateFile(kCom1), kInvalidHandle);
    EXPECT_EQ(fake.CallNames(), Names{"CreateFile"});
    EXPECT_EQ(services.LastOpenFailure().kind, OpenFailure::Kind::kRefused);
    EXPECT_EQ(told, Names{"COM1 cannot be opened: " + kCom1 + ": is the kernel's console"});
}

}  // namespace
