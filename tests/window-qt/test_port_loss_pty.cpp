// The window over a pseudo-terminal whose far end goes away and comes back
// on a new node: the status line tells both, nothing hangs, and the console
// and the capture go on after the return.
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "window-qt/Application.h"
#include "window-qt/ConsoleMemo.h"
#include "window-qt/monu.h"
#include "tests/window-qt/FormFixture.h"
#include "tests/support/ForwardingServices.h"
#include "tests/support/PtyPair.h"

namespace {

const QString kLost = QStringLiteral("COM1 lost: waiting for it to return");
const QString kConnected = QStringLiteral("Connected, Press reset key");

class PortLossPtyTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pty.ok());
        map.Map(1, pty.slavePath());
        previousDir = QDir::currentPath();
        QDir::setCurrent(work.path());
    }
    void TearDown() override { QDir::setCurrent(previousDir); }

    bool WaitStatus(TForm1& form, const QString& text) {
        return QTest::qWaitFor([&] { return form.lblMessage->text() == text; }, 5000);
    }
    bool WaitConsole(TForm1& form, const QString& text) {
        return QTest::qWaitFor([&] { return form.RxMemo->toPlainText().contains(text); }, 5000);
    }

    PtyPair pty;
    PrivateDeviceMap map;
    QTemporaryDir work;
    QString previousDir;
    CountingServices services{platform::SystemPorts(), platform::SystemLoop()};
    platform::ScopedServices guard{services};
    DialogWatcher dialogs;
};

TEST_F(PortLossPtyTest, LossIsToldInTheStatusAndTheReturnBringsConsoleAndCaptureBack) {
    for (const bool flood : {false, true}) {
        SCOPED_TRACE(flood ? "during a console flood" : "while idle");
        PtyPair cable;
        map.Map(1, cable.slavePath());
        services.beeps = 0;
        TForm1 form;
        form.show();
        ASSERT_TRUE(form.SerialDriver->IsOpen());
        form.btnOpenFile->click();
        ASSERT_TRUE(form.captureOn());

        ASSERT_TRUE(cable.Write("before\r\n"));
        ASSERT_TRUE(WaitConsole(form, "before"));
        if (flood) {
            // Lines as fast as the tool drains them; the pty's buffer is full
            // when the line goes.
            int lines = 0;
            ASSERT_TRUE(QTest::qWaitFor([&] {
                while (cable.Write("flood line " + std::to_string(lines) + "\r\n")) ++lines;
                return lines > 2000;
            }, 20000));
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return cable.Write("\r\nunfinished"); }, 5000));
        QTest::qWait(120);  // the unfinished text is carried by now
        cable.CloseMaster();
        ASSERT_TRUE(WaitStatus(form, kLost));
        EXPECT_EQ(services.beeps, 1);
        EXPECT_TRUE(form.SerialDriver->IsOpen());
        EXPECT_TRUE(dialogs.seen.empty()) << "no dialog: the user may be at the board";

        // A key to the lost port returns at once instead of spinning out its
        // time-out (which would be thousands of calls).
        const long before = services.calls;
        form.RxMemo->setFocus();
        QTest::keyClick(form.RxMemo, Qt::Key_X);
        EXPECT_LT(services.calls - before, 20);

        PtyPair back;  // the adapter re-enumerated: a new node
        ASSERT_TRUE(back.ok());
        map.Map(1, back.slavePath());
        ASSERT_TRUE(WaitStatus(form, kConnected));
        EXPECT_EQ(services.beeps, 1);
        ASSERT_TRUE(back.Write(" after\r\n"));
        ASSERT_TRUE(WaitConsole(form, " after"));
        EXPECT_FALSE(form.RxMemo->toPlainText().contains("unfinished")) << "a line across the gap is dropped";
        QTest::keyClick(form.RxMemo, Qt::Key_Y);
        std::string got;
        EXPECT_TRUE(QTest::qWaitFor([&] { return (got += back.ReadAvailable()) == "y"; }, 5000)) << got;

        form.btnCloseFile->click();
        QFile ghc(QStringLiteral("ghc"));
        ASSERT_TRUE(ghc.open(QIODevice::ReadOnly));
        const QByteArray captured = ghc.readAll();
        EXPECT_TRUE(captured.startsWith("before\r\n"));
        EXPECT_TRUE(captured.endsWith("\r\n after\r\n")) << "the capture goes on after the return";
        EXPECT_FALSE(captured.contains("unfinished"));
    }
}

TEST_F(PortLossPtyTest, QuitWhileLostEndsTheRunWithZero) {
    auto* app = dynamic_cast<TApplication*>(QCoreApplication::instance());
    ASSERT_NE(app, nullptr);
    bool sawLoss = false;
    QTimer::singleShot(50, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* form = qobject_cast<TForm1*>(w);
            if (!form || !form->isVisible()) continue;
            pty.CloseMaster();
            sawLoss = WaitStatus(*form, kLost);
            form->Quit->click();
        }
    });
    EXPECT_EQ(app->Run(), 0);
    EXPECT_TRUE(sawLoss);
}

}  // namespace
