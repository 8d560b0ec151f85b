// The tool against real kernel drivers, in the lab's guest: COM1 is an FTDI
// adapter (ftdi_sio, /dev/ttyUSBn) whose cable leads to the simulated board on
// a 16550 UART (8250). The host pulls and plugs the adapter when asked, as a
// user pulls a plug: the driver hangs the port up, removes the node, and on
// return gives the old name back only once every descriptor on it is closed.
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "window-qt/ConsoleMemo.h"
#include "window-qt/monu.h"
#include "tests/window-qt/FormFixture.h"
#include "platform/PortList.h"
#include "tests/lab/LabRig.h"
#include "tests/support/ForwardingServices.h"
#include "tests/support/PtyPair.h"
#include "tests/tools/BoardSimFixture.h"
#include "tests/tools/WireForm.h"

namespace {

namespace fs = std::filesystem;
using namespace lab;

const QString kConnected = QStringLiteral("Connected, Press reset key");
const QString kLost = QStringLiteral("COM1 lost: waiting for it to return");
const QString kTransferDone = QStringLiteral("Transfer Compelete");
const QString kProgrammed = QStringLiteral("Programming complete");
const QString kCouldNotConnect = QStringLiteral("Error: could not connect");
const QStringList kTransferErrors = {QStringLiteral("Transfer Error(first Loop)"),
                                     QStringLiteral("Transfer Error(second Loop)"),
                                     QStringLiteral("Transfer Error(CR)")};
constexpr int kPatienceMs = static_cast<int>(std::chrono::milliseconds(kPatience).count());

double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A figure for the lab's report: on stdout and in ORBA_LAB_FIGURES.
void Figure(const std::string& text) {
    std::cout << "lab figure: " << text << std::endl;
    if (const char* file = std::getenv("ORBA_LAB_FIGURES")) std::ofstream(file, std::ios::app) << text << "\n";
}

// The real backend, counting; `atMark` runs inside the write that takes
// the bytes handed to the devices past `mark`, so the tool is held in the
// middle of its send until it returns.
class WatchedServices : public CountingServices {
public:
    using CountingServices::CountingServices;
    long written = 0;
    long mark = -1;
    std::function<void()> atMark;
    bool WriteFile(platform::Handle h, const void* d, std::uint32_t c, std::uint32_t* w) override {
        std::uint32_t put = 0;
        const bool ok = CountingServices::WriteFile(h, d, c, &put);
        written += put;
        if (w) *w = put;
        if (mark >= 0 && written >= mark && atMark) {
            mark = -1;
            atMark();
        }
        return ok;
    }
};

class Lab : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(control.ok()) << "no line to the lab's host (ORBA_LAB_CONTROL)";
        ASSERT_TRUE(work.isValid());
        previousDir = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(work.path()));
        const auto node = WaitForAdapterNode();
        ASSERT_TRUE(node) << "no USB adapter in the guest";
        adapter = *node;
        deviceMap.Map(1, adapter);
        ASSERT_TRUE(board.Start()) << "the board did not come up on its UART";
        dialogs.whileOpen = [this](const QString& text) {
            // The last records may still be on their way when the tool has
            // sent them: the board's completion line says they all arrived.
            if (text == kTransferDone) programmedWhileOpen = WaitStatus(kProgrammed);
            if (whileDialogOpen) whileDialogOpen(text);
        };
    }
    void TearDown() override {
        form.reset();
        board.Quit();
        QDir::setCurrent(previousDir);
    }

    void OpenWindow() {
        form = std::make_unique<TForm1>();
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        ASSERT_EQ(form->lblMessage->text(), kConnected);
    }
    bool WaitStatus(const QString& text) {
        return QTest::qWaitFor([&] { return form->lblMessage->text() == text; }, kPatienceMs);
    }
    bool WaitConsole(const QString& text) {
        return QTest::qWaitFor([&] { return form->RxMemo->toPlainText().contains(text); }, kPatienceMs);
    }
    // The board prints a line; true once the console shows it.
    bool BoardSays(const std::string& text) {
        return board.Command("say " + text) && WaitConsole(QString::fromStdString(text));
    }
    // A key typed into the console reaches the board.
    void KeyReachesTheBoard() {
        const auto before = std::strtoull(board.Summary()["received_bytes"].c_str(), nullptr, 10);
        form->RxMemo->setFocus();
        QTest::keyClick(form->RxMemo, Qt::Key_K);
        EXPECT_TRUE(board.WaitSummaryAtLeast("received_bytes", before + 1)) << "a typed key never reached the board";
    }

    // os.hex.tmp and the data it carries.
    std::string MakeImage(const std::string& size) {
        const std::string file = (fs::path(work.path().toStdString()) / "os.hex.tmp").string();
        const std::string data = (fs::path(work.path().toStdString()) / "data.bin").string();
        EXPECT_EQ(tooltest::RunToEnd(tooltest::ToolPath("orba-mkimage"),
                                     {"--type", "3", "--size", size, "--record-bytes", "64", "--seed", "11", "--out",
                                      file, "--data-out", data}),
                  0);
        return tooltest::ReadFile(data);
    }
    void Arm() {
        form->Connect->click();
        ASSERT_TRUE(form->downloadMode());
    }
    // Until Start is back or a dialog not expected shows; the dialogs seen
    // must be those expected.
    void WaitForTheEnd(const QStringList& expected) {
        const bool ended = QTest::qWaitFor(
            [&] {
                for (const auto& seen : dialogs.seen)
                    if (!expected.contains(seen.text)) return true;
                return form->Connect->isEnabled();
            },
            kPatienceMs * 5);
        EXPECT_TRUE(ended) << "status \"" << form->lblMessage->text().toStdString() << "\"";
        EXPECT_EQ(dialogs.Texts(), expected);
    }
    void ExpectFlashIs(const std::string& data) {
        EXPECT_TRUE(programmedWhileOpen) << "the board took the whole image and said so";
        form.reset();
        ASSERT_EQ(board.Quit(), 0);
        auto summary = board.Summary();
        EXPECT_EQ(summary["checksum_errors"], "0");
        EXPECT_EQ(summary["end_records"], "1");
        const std::string flash = board.FlashImage();
        EXPECT_EQ(flash.size(), data.size());
        EXPECT_TRUE(flash == data) << "the flash holds exactly the image's data";
    }

    // The line as the driver keeps it, read through a descriptor of our own
    // (the guest runs as root, whom the tool's TIOCEXCL does not keep out).
    void ExpectLineSettings(const std::string& node) {
        const int fd = open(node.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(fd, 0) << node;
        termios t{};
        ASSERT_EQ(tcgetattr(fd, &t), 0);
        int lines = 0;
        ASSERT_EQ(ioctl(fd, TIOCMGET, &lines), 0);
        close(fd);
        EXPECT_EQ(cfgetospeed(&t), B57600);
        EXPECT_EQ(cfgetispeed(&t), B57600);
        EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
        EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u) << "no parity, one stop bit, no hardware flow control";
        EXPECT_NE(t.c_cflag & CREAD, 0u);
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u) << "raw";
        EXPECT_EQ(t.c_oflag & OPOST, 0u);
        EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL | INLCR | ISTRIP), 0u);
        EXPECT_EQ(lines & (TIOCM_DTR | TIOCM_RTS), TIOCM_DTR | TIOCM_RTS) << "DTR and RTS raised";
    }

    // Pulls the adapter and waits for the window to tell it.
    void Pull() {
        ASSERT_EQ(control.Ask("unplug"), "done");
        ASSERT_TRUE(WaitStatus(kLost));
        ASSERT_TRUE(WaitForNoAdapter());
    }
    // Plugs it back in; the node it came back as. `repoint`: the map
    // follows the new node as soon as it shows (a udev by-id link would).
    // Figures: from the host's "done" to the node, to the status line, and,
    // unless a download is armed (the board's lines then skip the console),
    // to the first line the board prints after it.
    std::string PlugBack(const std::string& what, bool repoint) {
        const auto plugged = Clock::now();
        EXPECT_EQ(control.Ask("plug"), "done");
        const auto node = WaitForAdapterNode();
        EXPECT_TRUE(node) << "the adapter did not come back";
        if (!node) return {};
        const double nodeMs = MsSince(plugged);
        if (repoint) deviceMap.Map(1, *node);
        EXPECT_TRUE(WaitStatus(kConnected));
        const double connectedMs = MsSince(plugged);
        char text[200];
        int length = std::snprintf(text, sizeof text,
                                   "return %s (%s): node after %.0f ms, \"Connected, Press reset key\" after %.0f ms",
                                   what.c_str(), node->c_str(), nodeMs, connectedMs);
        if (!form->downloadMode()) {
            EXPECT_TRUE(BoardSays("first line after the return"));
            std::snprintf(text + length, sizeof text - static_cast<std::size_t>(length), ", first line after %.0f ms",
                          MsSince(plugged));
        }
        Figure(text);
        return *node;
    }

    HostControl control;
    QTemporaryDir work;
    QString previousDir;
    PrivateDeviceMap deviceMap;
    std::string adapter;
    LabBoard board{work.path().toStdString()};
    WatchedServices services{platform::SystemPorts(), platform::SystemLoop()};
    platform::ScopedServices guard{services};
    DialogWatcher dialogs;
    std::function<void(const QString&)> whileDialogOpen;
    bool programmedWhileOpen = false;  // "Programming complete" while "Transfer Compelete" was open
    std::unique_ptr<TForm1> form;
};

TEST_F(Lab, TheDriverKeepsTheLineSettingsTheToolAsked) {
    ASSERT_NO_FATAL_FAILURE(OpenWindow());
    ExpectLineSettings(adapter);
    EXPECT_TRUE(BoardSays("hello over ftdi_sio"));
    KeyReachesTheBoard();
}

TEST_F(Lab, AFullDownloadProgramsTheImage) {
    const std::string data = MakeImage("16K");
    ASSERT_NO_FATAL_FAILURE(OpenWindow());
    ASSERT_NO_FATAL_FAILURE(Arm());
    const auto start = Clock::now();
    ASSERT_TRUE(board.Command("reset"));
    WaitForTheEnd({kTransferDone});
    char text[120];
    std::snprintf(text, sizeof text, "download of 16 KiB (%zu bytes of os.hex.tmp): %.1f s",
                  tooltest::ReadFile("os.hex.tmp").size(), MsSince(start) / 1000);
    Figure(text);
    ExpectFlashIs(data);
    EXPECT_EQ(board.Summary()["data_bytes"], std::to_string(data.size())) << "one transfer, each byte once";
}

TEST_F(Lab, ASecondInstanceIsRefusedOnTheRealDevice) {
    ASSERT_NO_FATAL_FAILURE(OpenWindow());
    QProcess probe;
    probe.start(QStringLiteral(ORBA_STATUS_PROBE), {});
    ASSERT_TRUE(probe.waitForFinished(kPatienceMs));
    EXPECT_EQ(probe.readAllStandardOutput().trimmed(), kCouldNotConnect);
    const std::string errors = probe.readAllStandardError().toStdString();
    EXPECT_THAT(errors, ::testing::HasSubstr("COM1 cannot be opened"));
    EXPECT_THAT(errors, ::testing::HasSubstr("another program"));
    EXPECT_EQ(form->lblMessage->text(), kConnected);
    EXPECT_TRUE(BoardSays("the first copy still hears the board"));
}

// The list on the real drivers, while the window holds the adapter: the
// ftdi_sio adapter with its USB ids and serial number, held by this
// process; the 8250 UART the board is on; and neither node opened while
// listing (the guest has no udev, so no /dev/serial links to name).
TEST_F(Lab, TheListNamesTheRealAdapterAndUartAndOpensNeither) {
    ASSERT_NO_FATAL_FAILURE(OpenWindow());
    const int inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(inotify, 0);
    for (const std::string& node : {adapter, std::string("/dev/ttyS1")})
        ASSERT_GE(inotify_add_watch(inotify, node.c_str(), IN_OPEN), 0) << node;
    const std::vector<platform::ListedPort> ports = platform::ListPorts();
    int opens = 0;
    alignas(inotify_event) char events[4096];
    for (ssize_t got; (got = read(inotify, events, sizeof events)) > 0;)
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            if (event->mask & IN_OPEN) ++opens;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    close(inotify);
    EXPECT_EQ(opens, 0) << "listing opened a port";
    std::cout << "lab list:\n" << platform::PortListText(ports) << std::flush;

    const platform::ListedPort* usb = nullptr;
    const platform::ListedPort* uart = nullptr;
    for (const platform::ListedPort& port : ports) {
        if (port.path == adapter) usb = &port;
        if (port.path == "/dev/ttyS1") uart = &port;
    }
    ASSERT_NE(usb, nullptr) << platform::PortListText(ports);
    EXPECT_EQ(usb->kind, platform::PortKind::kUsbAdapter);
    EXPECT_EQ(usb->usbId, "0403:6001");
    EXPECT_EQ(usb->driver, "ftdi_sio");
    EXPECT_FALSE(usb->serialNumber.empty());
    EXPECT_EQ(usb->inUse, "locked by process " + std::to_string(getpid()) + " (lab_guest_test)");
    ASSERT_NE(uart, nullptr) << platform::PortListText(ports);
    EXPECT_EQ(uart->kind, platform::PortKind::kUart);
    EXPECT_FALSE(uart->driver.empty());
    EXPECT_EQ(form->lblMessage->text(), kConnected) << "the window's port undisturbed";
    EXPECT_TRUE(BoardSays("still connected after the list"));
}

// The tool lets go of the dead port at once, so the driver can give the
// returning adapter its old name; the console and the capture go on.
TEST_F(Lab, AnAdapterPulledWhileIdleComesBackUnderItsOldName) {
    ASSERT_NO_FATAL_FAILURE(OpenWindow());
    form->btnOpenFile->click();
    ASSERT_TRUE(form->captureOn());
    ASSERT_TRUE(BoardSays("before the pull"));
    ASSERT_NO_FATAL_FAILURE(Pull());
    EXPECT_EQ(services.beeps, 1);
    EXPECT_TRUE(dialogs.seen.empty());

    const std::string node = PlugBack("under the old name", false);
    EXPECT_EQ(node, adapter) << "the old name comes back only if no descriptor on it was left open";
    ExpectLineSettings(node);
    KeyReachesTheBoard();
    form->btnCloseFile->click();
    QFile ghc(QStringLiteral("ghc"));
    ASSERT_TRUE(ghc.open(QIODevice::ReadOnly));
    const QByteArray captured = ghc.readAll();
    EXPECT_TRUE(captured.contains("before the pull\r\n"));
    EXPECT_TRUE(captured.contains("first line after the return\r\n")) << "the capture goes on after the return";
}

// Something else still holds the old node: the adapter comes back under a
// new name, and the tool follows the map once it points there.
TEST_F(Lab, AnAdapterThatComesBackUnderANewNameIsFoundThroughTheMap) {
    ASSERT_NO_FATAL_FAILURE(OpenWindow());
    const int held = open(adapter.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_NO_FATAL_FAILURE(Pull());
    const std::string node = PlugBack("under a new name", true);
    EXPECT_NE(node, adapter);
    ExpectLineSettings(node);
    KeyReachesTheBoard();

    // Once that descriptor goes too, the first name is free again and the
    // next return takes it (the lowest free): the map follows once more.
    close(held);
    ASSERT_NO_FATAL_FAILURE(Pull());
    EXPECT_EQ(PlugBack("under the first name again", true), adapter);
    KeyReachesTheBoard();
}

// Pulled while the image streams: the transfer fails with its dialog, the
// adapter returns under its old name, and the download, still armed, sends
// the whole image again at the board's next prompts.
TEST_F(Lab, AnAdapterPulledMidImageAndTheArmedDownloadCompletesAfterTheReturn) {
    const std::string data = MakeImage("16K");
    ASSERT_NO_FATAL_FAILURE(OpenWindow());
    ASSERT_NO_FATAL_FAILURE(Arm());
    // Pulled while the tool is inside a write of the image, and gone from
    // the guest before that write returns: the cut is sure, however fast
    // the machine streams.
    services.mark = 4 * 1024;
    services.atMark = [&] {
        EXPECT_EQ(control.Ask("unplug"), "done");
        EXPECT_TRUE(WaitForNoAdapter());
    };
    std::string node;
    whileDialogOpen = [&](const QString& text) {
        if (!kTransferErrors.contains(text)) return;
        EXPECT_TRUE(WaitStatus(kLost));
        node = PlugBack("under the old name, mid-image", false);
    };
    ASSERT_TRUE(board.Command("reset"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialogs.seen.empty(); }, kPatienceMs * 5));
    ASSERT_TRUE(kTransferErrors.contains(dialogs.seen.front().text)) << dialogs.seen.front().text.toStdString();
    EXPECT_LT(services.written, static_cast<long>(tooltest::WireImage(tooltest::ReadFile("os.hex.tmp")).size()))
        << "cut mid-image";
    EXPECT_EQ(node, adapter);
    EXPECT_TRUE(form->downloadMode()) << "still armed";

    ASSERT_TRUE(WaitStatus(kConnected));
    ASSERT_TRUE(board.Command("reset"));
    WaitForTheEnd({dialogs.seen.front().text, kTransferDone});
    ExpectFlashIs(data);
}

}  // namespace
