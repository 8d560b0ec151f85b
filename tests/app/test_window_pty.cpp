// The main window on the real backend, COM1 mapped to a pseudo-terminal.
#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include "app/Application.h"
#include "app/ConsoleMemo.h"
#include "app/monu.h"
#include "tests/support/ForwardingServices.h"
#include "tests/support/PtyPair.h"
#include "tests/app/FormFixture.h"

namespace {

// Runs the real main form against a pseudo-terminal: the test holds one end, and COM1 is mapped to
// the path of the other. The service layer is wrapped to count beeps, and a watcher records
// dialogs. The map must be set before a form is built, since the port is already open or refused
// once the form's constructor returns.
class WindowPtyTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pty.ok());
        map.Map(1, pty.slavePath());
    }
    PtyPair pty;
    PrivateDeviceMap map;
    CountingServices services{platform::Services()};
    // Declared after services, so it is destroyed first and the counting layer outlives its
    // installation.
    platform::ScopedServices guard{services};
    DialogWatcher dialogs;
};

TEST_F(WindowPtyTest, OpensTheMappedDeviceAndTalksOverIt) {
    TForm1 form;
    form.show();
    EXPECT_EQ(form.lblMessage->text(), QStringLiteral("Connected, Press reset key"));
    EXPECT_EQ(services.beeps, 0);

    // The board's bytes reach the console through the polling timer.
    ASSERT_TRUE(pty.Write("Hello from the board\r\n"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return form.RxMemo->toPlainText().contains("Hello from the board"); }, 5000));
    // A typed key reaches the board.
    form.RxMemo->setFocus();
    QTest::keyClick(form.RxMemo, Qt::Key_X);
    std::string got;
    // Bytes may come in pieces, so they are gathered in got; the wait ends with the first read
    // that brings something, or fails after 5 seconds.
    EXPECT_TRUE(QTest::qWaitFor([&] { got += pty.ReadAvailable(); return !got.empty(); }, 5000));
    EXPECT_EQ(got, "x");
}

TEST_F(WindowPtyTest, UnmappedOrMissingComOneGivesOneBeepAndNoDialog) {
    for (bool dangling : {false, true}) {
        SCOPED_TRACE(dangling ? "mapped to nothing" : "no entry, no /dev/ttyS0 we can open");
        services.beeps = 0;
        if (dangling)
            map.Map(1, "/nonexistent/serial/device");
        else
            map.Unmap(1);
        // F_OK asks whether the file exists, not whether it can be opened, so a machine with
        // /dev/ttyS0 skips the unmapped pass and still runs the dangling one.
        if (!dangling && ::access("/dev/ttyS0", F_OK) == 0) continue;  // a real COM1 exists here
        TForm1 form;
        form.show();
        EXPECT_EQ(form.lblMessage->text(), QStringLiteral("Error: could not connect"));
        EXPECT_EQ(services.beeps, 1);
        // Lets the event loop run a little, so that a dialog queued by the failed open would be
        // seen.
        QTest::qWait(30);
        EXPECT_TRUE(dialogs.seen.empty());
    }
}

TEST_F(WindowPtyTest, ASecondOpenOfTheSameDeviceFailsWhileTheFirstHoldsIt) {
    TForm1 first;
    ASSERT_TRUE(first.SerialDriver->IsOpen());
    {
        TForm1 second;
        EXPECT_EQ(second.lblMessage->text(), QStringLiteral("Error: could not connect"));
        EXPECT_FALSE(second.SerialDriver->IsOpen());
    }
    // first stays alive to the end of the test, so it is Quit and not the destructor that must
    // release the port for third.
    first.QuitClick(nullptr);
    TForm1 third;  // free again once the first let go
    EXPECT_TRUE(third.SerialDriver->IsOpen());
}

TEST_F(WindowPtyTest, QuitAndTheCloseBoxEndTheRunWithZeroAndFreeThePort) {
    auto* app = dynamic_cast<TApplication*>(QCoreApplication::instance());
    ASSERT_NE(app, nullptr);
    for (bool byQuit : {true, false}) {
        SCOPED_TRACE(byQuit ? "Quit" : "close box");
        bool wasOpen = false;
        // Run blocks, so the closing is scheduled beforehand and fires inside its loop, while the
        // locals captured by reference are still alive.
        QTimer::singleShot(50, [&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* f = qobject_cast<TForm1*>(w);
                if (!f || !f->isVisible()) continue;
                wasOpen = f->SerialDriver->IsOpen();
                if (byQuit)
                    f->Quit->click();
                else
                    f->windowHandle()->close();
            }
        });
        EXPECT_EQ(app->Run(), 0);
        EXPECT_TRUE(wasOpen);
        TSerialDriver probe(nullptr);  // the port is free again
        probe.SetComPort(pnCOM1);
        EXPECT_TRUE(probe.OpenPort());
    }
}

}  // namespace
