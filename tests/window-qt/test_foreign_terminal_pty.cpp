// The window never takes a terminal in use as COM1: not at the start (it
// says it could not connect, beeps once, and the reason names the holder on
// standard error), and not after a loss, when a new session gets the lost
// board's pseudo-terminal number (the port stays lost).
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include "window-qt/monu.h"
#include "platform/PortNames.h"
#include "platform/ReconnectingPorts.h"
#include "platform/Services.h"
#include "platform/linux/LinuxPorts.h"
#include "platform/linux/DeviceMap.h"
#include "tests/window-qt/FormFixture.h"
#include "tests/support/ForwardingServices.h"
#include "tests/support/PtyPair.h"
#include "tests/support/TerminalSession.h"

namespace {

const QString kLost = QStringLiteral("COM1 lost: waiting for it to return");

class ForeignTerminalWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pty.ok());
        map.Map(1, pty.slavePath());
    }
    std::string Described(const std::string& slave) const {
        return platform::DeviceMapEntry(1).string() + " (-> " + slave + ")";
    }

    PtyPair pty;
    PrivateDeviceMap map;
    // The native stack with the counters below the reconnecting layer, where
    // the tries to reopen go; the lines for the user go to standard error.
    std::unique_ptr<platform::Ports> native = platform::CreateLinuxPorts();
    CountingServices services{*native, platform::SystemLoop()};
    platform::ReconnectingPorts reconnecting{services, services, platform::StandardErrorReporter("orba-monitor")};
    platform::ScopedServices guard{reconnecting, services};
    DialogWatcher dialogs;
};

TEST_F(ForeignTerminalWindowTest, ASessionsTerminalAsComOneIsRefusedAtTheStart) {
    TerminalSession login(pty.slavePath(), "orba-login");
    ASSERT_TRUE(login.ok());
    testing::internal::CaptureStderr();
    TForm1 form;
    form.show();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(form.lblMessage->text(), QStringLiteral("Error: could not connect"));
    EXPECT_EQ(services.beeps, 1);
    EXPECT_FALSE(form.SerialDriver->IsOpen());
    EXPECT_EQ(err, "orba-monitor: COM1 cannot be opened: " + Described(pty.slavePath()) +
                       ": is the terminal of process " + std::to_string(login.pid()) + " (orba-login)\n");
    EXPECT_TRUE(dialogs.seen.empty());
}

TEST_F(ForeignTerminalWindowTest, ALostBoardsNumberTakenByANewSessionLeavesThePortLost) {
    TForm1 form;
    form.show();
    ASSERT_TRUE(form.SerialDriver->IsOpen());
    const std::string number = pty.slavePath();
    testing::internal::CaptureStderr();
    pty.CloseMasterLeavingMap();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.lblMessage->text() == kLost; }, 5000));
    const std::unique_ptr<PtyPair> next = PtyPair::WithPath(number);
    if (!next) {
        testing::internal::GetCapturedStderr();
        GTEST_SKIP() << "another process took the number first";
    }
    TerminalSession login(next->slavePath(), "orba-login");
    ASSERT_TRUE(login.ok());
    // Three tries at least (every 250 ms); the status line is checked all along.
    const int until = services.reopens + 3;
    bool stayedLost = true;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            stayedLost = stayedLost && form.lblMessage->text() == kLost;
            return !stayedLost || services.reopens >= until;
        },
        5000));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(stayedLost);
    EXPECT_GE(services.reopens, until);
    const std::string line = "orba-monitor: COM1 cannot be opened again: " + Described(number) +
                             ": is the terminal of process " + std::to_string(login.pid()) + " (orba-login)\n";
    const auto first = err.find(line);
    EXPECT_NE(first, std::string::npos) << err;
    EXPECT_EQ(err.find(line, first + 1), std::string::npos) << "told once: " << err;
    EXPECT_EQ(services.beeps, 1) << "the loss's beep only";
}

}  // namespace
