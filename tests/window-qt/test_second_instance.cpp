// Two copies of the tool on one COM1, the second in a process of its own:
// it says it could not connect, and the first goes on talking to the board.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QLabel>
#include <QProcess>
#include <QTest>

#include <string>

#include "window-qt/ConsoleMemo.h"
#include "window-qt/monu.h"
#include "tests/support/PtyPair.h"

namespace {

using ::testing::HasSubstr;

const QString kConnected = QStringLiteral("Connected, Press reset key");

struct ProbeRun {
    bool finished = false;
    int exitCode = -1;
    std::string status;  // what its status line said
    std::string errors;  // its standard error
};

// Starts another copy of the tool on the same device map and waits for it.
ProbeRun RunSecondCopy() {
    QProcess probe;
    probe.start(QStringLiteral(ORBA_STATUS_PROBE), {});
    ProbeRun run;
    run.finished = probe.waitForFinished(30000);
    if (!run.finished) {
        probe.kill();
        probe.waitForFinished();
        return run;
    }
    run.exitCode = probe.exitStatus() == QProcess::NormalExit ? probe.exitCode() : -1;
    run.status = probe.readAllStandardOutput().trimmed().toStdString();
    run.errors = probe.readAllStandardError().toStdString();
    return run;
}

TEST(SecondInstanceTest, SaysItCouldNotConnectAndTheFirstGoesOnWorking) {
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    PrivateDeviceMap map;  // the child inherits it through the environment
    map.Map(1, pty.slavePath());
    auto first = std::make_unique<TForm1>();
    first->show();
    ASSERT_EQ(first->lblMessage->text(), kConnected);

    const ProbeRun second = RunSecondCopy();
    ASSERT_TRUE(second.finished);
    EXPECT_EQ(second.exitCode, 0) << second.errors;
    EXPECT_EQ(second.status, "Error: could not connect");
    EXPECT_THAT(second.errors, HasSubstr("COM1 cannot be opened"));
    EXPECT_THAT(second.errors, HasSubstr("another program"));

    EXPECT_EQ(first->lblMessage->text(), kConnected);
    ASSERT_TRUE(pty.Write("still here\r\n"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return first->RxMemo->toPlainText().contains("still here"); }, 5000));
    first->RxMemo->setFocus();
    QTest::keyClick(first->RxMemo, Qt::Key_X);
    std::string got;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            got += pty.ReadAvailable();
            return !got.empty();
        },
        5000));
    EXPECT_EQ(got, "x");

    // Once the first lets go, a second copy reaches the same device.
    first->QuitClick(nullptr);
    first.reset();
    const ProbeRun after = RunSecondCopy();
    ASSERT_TRUE(after.finished);
    EXPECT_EQ(after.status, kConnected.toStdString()) << after.errors;
}

}  // namespace
