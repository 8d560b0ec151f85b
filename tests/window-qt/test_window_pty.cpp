// The main window on the real backend, COM1 mapped to a pseudo-terminal.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include "window-qt/Application.h"
#include "window-qt/ConsoleMemo.h"
#include "window-qt/monu.h"
#include "tests/support/ForwardingServices.h"
#include "tests/support/PtyPair.h"
#include "tests/support/WindowSystemQueue.h"
#include "tests/window-qt/FormFixture.h"

namespace {

class WindowPtyTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pty.ok());
        map.Map(1, pty.slavePath());
    }
    PtyPair pty;
    PrivateDeviceMap map;
    CountingServices services{platform::SystemPorts(), platform::SystemLoop()};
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
        if (!dangling && ::access("/dev/ttyS0", F_OK) == 0) continue;  // a real COM1 exists here
        TForm1 form;
        form.show();
        EXPECT_EQ(form.lblMessage->text(), QStringLiteral("Error: could not connect"));
        EXPECT_EQ(services.beeps, 1);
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

// Records what the backend had written at each expose event of a window.
class ExposeLog : public QObject {
public:
    ExposeLog(QWindow* window, const CountingServices& services) : services_(services) {
        window->installEventFilter(this);
    }
    std::vector<long> writtenAt;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Expose) writtenAt.push_back(services_.bytesWritten);
        return false;
    }

private:
    const CountingServices& services_;
};

// The real backend, the image streaming to the pseudo-terminal: the window
// answers the window system meanwhile, while what the board says waits in the
// port's input queue until the image is out (no tick reaches the driver).
TEST_F(WindowPtyTest, WhileTheImageStreamsTheWindowIsAliveAndTheBoardWaits) {
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    const QString previousDir = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(work.path()));
    struct Restore {
        QString dir;
        ~Restore() { QDir::setCurrent(dir); }
    } restore{previousDir};
    // 180 records of 11 bytes: less than a pseudo-terminal buffers, so the
    // board need not read while the image streams.
    std::string image, wire;
    for (int i = 0; i < 180; ++i) {
        image += "S1000102030405060B\r\n";
        wire += std::string("S1\x00\x01\x02\x03\x04\x05\x06\x0B\r", 11);
    }
    QFile file(QStringLiteral("os.hex.tmp"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(image.data(), static_cast<qint64>(image.size()));
    file.close();
    const long wireSize = static_cast<long>(wire.size());

    TForm1 form;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    // The window's clock moves a millisecond each time it is read: a pass
    // about every 50 bytes, however fast the machine.
    std::chrono::steady_clock::time_point clock{};
    form.SetTransferClock([&clock] { return clock += std::chrono::milliseconds(1); });
    std::vector<long> receivedAt;  // bytes written when each chunk was handed over
    form.SerialDriver->SetOnReceiveData([&](TObject* sender, const void* data, std::int32_t size) {
        receivedAt.push_back(services.bytesWritten);
        form.SerialDriverReceiveData(sender, data, size);
    });
    ExposeLog exposes(form.windowHandle(), services);
    // Qt's own timers run in the passes: while the image streams, this one
    // has the board talk once, and uncovers a part of the window each time.
    bool boardTalked = false;
    QTimer meanwhile;
    QObject::connect(&meanwhile, &QTimer::timeout, [&] {
        const bool streaming = services.bytesWritten > 0 && services.bytesWritten < wireSize;
        if (streaming && !boardTalked) boardTalked = pty.Write("Writing\r\n");
        QueueExpose(form.Label2);
    });
    meanwhile.start(5);
    // The board's line reaches the dialogue while the closing dialog is open,
    // before the purge that follows it.
    bool lineWhileOpen = false;
    dialogs.whileOpen = [&](const QString&) {
        lineWhileOpen = QTest::qWaitFor([&] { return receivedAt.back() >= wireSize; }, 5000);
    };

    form.ConnectClick(nullptr);
    ASSERT_TRUE(pty.Write("Now\r\n"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.Connect->isEnabled(); }, 30000));
    meanwhile.stop();

    EXPECT_EQ(dialogs.Texts(), QStringList{QStringLiteral("Transfer Compelete")});
    std::string got;
    EXPECT_TRUE(QTest::qWaitFor([&] { got += pty.ReadAvailable(); return got.size() >= wire.size(); }, 5000));
    EXPECT_TRUE(got == wire) << "the image went out unchanged";
    EXPECT_GT(services.keepAlives, 0);
    ASSERT_TRUE(boardTalked);
    EXPECT_TRUE(std::none_of(receivedAt.begin(), receivedAt.end(),
                             [&](long written) { return written > 0 && written < wireSize; }))
        << "nothing was handed over while the image streamed";
    EXPECT_TRUE(lineWhileOpen) << "the board's line came after the image";
    EXPECT_TRUE(std::any_of(exposes.writtenAt.begin(), exposes.writtenAt.end(),
                            [&](long written) { return written > 0 && written < wireSize; }))
        << "an uncovered part put back while the image streamed";
}

}  // namespace
