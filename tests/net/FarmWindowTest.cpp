// The window with COM1 a farm's port: its map entry a one-line file naming
// an RFC 2217 port of the real server (ser2net), which exports a
// pseudo-terminal whose far end plays the board. The console, typed keys,
// the capture file, and a 0xFF byte each way, which telnet must escape.
#include <filesystem>
#include <fstream>
#include <string>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "window-qt/ConsoleMemo.h"
#include "window-qt/monu.h"
#include "platform/PortNames.h"
#include "platform/linux/DeviceMap.h"
#include "tests/window-qt/FormFixture.h"
#include "tests/net/PortServer.h"
#include "tests/support/PtyPair.h"

namespace {

TEST(FarmWindowTest, ConsoleKeysAndCaptureThroughAFarmPortWithEveryByteOnce) {
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    PrivateDeviceMap map;
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    nettest::PortServer server(work.path().toStdString());
    const auto& exported = server.Add(pty.slavePath());
    ASSERT_TRUE(server.Start()) << server.Log();
    std::filesystem::create_directories(platform::DeviceMapDir());
    std::filesystem::remove(platform::DeviceMapEntry(1));
    std::ofstream(platform::DeviceMapEntry(1)) << exported.RfcUrl() << "\n";
    // COM1 must be the farm's port, never the machine's own first UART.
    ASSERT_EQ(platform::ResolveDeviceName("\\\\.\\COM1"), std::filesystem::path(exported.RfcUrl()));
    const QString previous = QDir::currentPath();
    QDir::setCurrent(work.path());
    DialogWatcher dialogs;
    {
        TForm1 form;
        form.show();
        ASSERT_TRUE(form.SerialDriver->IsOpen());
        EXPECT_EQ(form.lblMessage->text(), QStringLiteral("Connected, Press reset key"));
        form.btnOpenFile->click();
        ASSERT_TRUE(form.captureOn());

        // The board's line, a 0xFF in it, reaches the console and the
        // capture once.
        const std::string line = std::string("Hello from the farm \xff end\r\n");
        ASSERT_TRUE(pty.Write(line));
        EXPECT_TRUE(QTest::qWaitFor([&] { return form.RxMemo->toPlainText().contains("Hello from the farm"); }, 10000));
        EXPECT_TRUE(QTest::qWaitFor([&] { return QFile(QStringLiteral("ghc")).size() >= qint64(line.size()); }, 10000));

        // Typed keys, and a 0xFF, reach the board once each.
        form.RxMemo->setFocus();
        QTest::keyClick(form.RxMemo, Qt::Key_X);
        char ff = '\xff';
        form.RxMemoKeyPress(nullptr, ff);
        QTest::keyClick(form.RxMemo, Qt::Key_Y);
        std::string got;
        // In order on the line: a doubled 0xFF would come before the y.
        EXPECT_TRUE(QTest::qWaitFor([&] { got += pty.ReadAvailable(); return got.find('y') != std::string::npos; }, 10000));
        EXPECT_EQ(got, std::string("x\xffy"));

        form.btnCloseFile->click();
        std::ifstream capture("ghc", std::ios::binary);
        const std::string captured((std::istreambuf_iterator<char>(capture)), std::istreambuf_iterator<char>());
        EXPECT_EQ(captured, line);
    }
    QDir::setCurrent(previous);
}

}  // namespace
