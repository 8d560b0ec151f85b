// The window while the image streams, over the fake device: it answers the
// window system and keeps a close request for the transfer's end, while the bytes on the wire, the driver's calls
// and the user's input stay as they were without it.
#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QWindow>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "window-qt/ConsoleMemo.h"
#include "platform/linux/EventPass.h"
#include "tests/window-qt/DownloadFixture.h"
#include "tests/support/WindowSystemQueue.h"

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using SteadyTime = std::chrono::steady_clock::time_point;

const QString kComplete = QStringLiteral("Transfer Compelete");
const QString kClosingStatus = QStringLiteral("Closing when the transfer ends");

// 40 records of 11 bytes on the wire: 440 ms of the window's clock below.
constexpr int kRecords = 40;
const std::string kRecordWire = "S1\x00\x01\x02\x03\x04\x05\x06\x0B\r"s;

std::string Image() {
    std::string image;
    for (int i = 0; i < kRecords; ++i) image += "S1000102030405060B\r\n";
    return image;
}

std::string ImageWire() {
    std::string wire;
    for (int i = 0; i < kRecords; ++i) wire += kRecordWire;
    return wire;
}

// Counts the expose events a window gets: the window system asking for a
// part of it to be put back on the screen.
class ExposeCount : public QObject {
public:
    explicit ExposeCount(QWindow* window) { window->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Expose) ++count;
        return false;
    }
};

class LiveTransfer : public DownloadFixture {
protected:
    void SetUp() override {
        DownloadFixture::SetUp();
        WriteImage(Image());
        // The device takes a byte per millisecond of the window's clock.
        form->SetTransferClock([this] { return clock; });
        fake.onCall = [this, observe = fake.onCall](const std::string& name) {
            observe(name);
            if (name != "WriteFile") return;
            if (clockMoves) clock += 1ms;
            ++writes;
            if (onWrite) onWrite(writes);
        };
        // The fake has no event loop: its passes are Qt's, as on Linux (the
        // delivery of held input is the Linux backend's own). Its ticks come
        // only when a test fires them, so there are none to hold.
        fake.onKeepWindowsAlive = [this] {
            passes.push_back(clock);
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        };
        fake.onDeliverHeldInput = [] { platform::PassPendingEvents(QEventLoop::AllEvents, 0); };
    }

    void TearDown() override {
        fake.onKeepWindowsAlive = nullptr;
        fake.onDeliverHeldInput = nullptr;
        DownloadFixture::TearDown();
    }

    // Arms the download and has the monitor ask for the image.
    void Transfer() {
        Arm();
        TakeTrace();
        writes = 0;
        Receive("Now\r\n");
    }

    SteadyTime clock{};
    bool clockMoves = true;
    int writes = 0;  // WriteFile calls since the transfer was asked for
    std::function<void(int write)> onWrite;
    std::vector<SteadyTime> passes;  // the clock at each KeepWindowsAlive
};

// Paced by the clock: every 50 ms, never later than 100 ms; and with or
// without the passes, the same bytes and the same calls.
TEST_F(LiveTransfer, KeepsTheWindowAliveEveryPeriodAndChangesNothingOnThePort) {
    clockMoves = false;
    fake.ClearCalls();
    Transfer();
    const Trace without = TakeTrace();
    const std::vector<std::string> callsWithout = fake.CallNames();
    EXPECT_THAT(passes, IsEmpty());
    EXPECT_EQ(without, (Trace{ImageWire(), kPurge, kPurge}));

    clockMoves = true;
    fake.ClearCalls();
    const SteadyTime start = clock;
    Transfer();
    EXPECT_EQ(TakeTrace(), without);
    EXPECT_EQ(fake.CallNames(), callsWithout);
    EXPECT_THAT(dialogs->Texts(), ElementsAre(kComplete, kComplete));
    EXPECT_EQ(fake.heldInputDeliveries, 2);

    ASSERT_GE(passes.size(), ImageWire().size() / 51);
    SteadyTime previous = start;
    for (const SteadyTime pass : passes) {
        EXPECT_GE(pass - previous, 50ms);
        EXPECT_LE(pass - previous, 100ms);
        previous = pass;
    }
}

// A part of the window uncovered mid-transfer is put back before the last
// byte goes out; without the passes it would wait for the transfer's end.
// (What the window draws itself, the progress bar, it paints at once.)
TEST_F(LiveTransfer, TheWindowAnswersTheWindowSystemWhileTheImageStreams) {
    const int lastWrite = static_cast<int>(ImageWire().size());
    for (const bool moves : {false, true}) {
        SCOPED_TRACE(moves ? "clock moving" : "clock standing still");
        clockMoves = moves;
        ExposeCount exposes(form->windowHandle());
        int exposedBeforeTheEnd = -1;
        onWrite = [&](int write) {
            if (write == 10) QueueExpose(form->Label2);
            if (write == lastWrite) exposedBeforeTheEnd = exposes.count;
        };
        Transfer();
        ASSERT_EQ(dialogs->Texts().last(), kComplete);
        EXPECT_EQ(exposedBeforeTheEnd > 0, moves);
        EXPECT_GT(exposes.count, 0) << "answered in the end all the same";
    }
}

// Keys typed while the image streams stay queued, then go out after its last
// byte and before the closing dialog, which would discard them.
TEST_F(LiveTransfer, KeysTypedWhileTheImageStreamsGoOutAfterIt) {
    form->RxMemo->setFocus();
    onWrite = [&](int write) {
        if (write != 5) return;
        QueueKeyClick(form->windowHandle(), Qt::Key_A, QStringLiteral("a"));
        QueueKeyClick(form->windowHandle(), Qt::Key_Return, QStringLiteral("\r"));
    };
    std::optional<Trace> atDialog;
    dialogs->whileOpen = [&](const QString&) { atDialog = TakeTrace(); };
    Transfer();
    ASSERT_GT(passes.size(), 1u);
    EXPECT_EQ(atDialog, Trace{ImageWire() + "a\r"});
    EXPECT_EQ(TakeTrace(), (Trace{kPurge, kPurge}));
    EXPECT_TRUE(form->RxMemo->toPlainText().contains(QLatin1Char('a')));
}

struct CloseCase {
    const char* name;
    bool byQuitButton;  // else the window manager's close box
    std::optional<std::size_t> stallAfter;  // the device stops: the transfer fails
    friend void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.name; }
};

class CloseDuringTransfer : public LiveTransfer, public ::testing::WithParamInterface<CloseCase> {};

// Asked for while the image streams, the close waits: the whole image goes
// out, the closing dialog is answered, then the window closes. After a
// failed transfer it closes once the failure's dialog is answered.
TEST_P(CloseDuringTransfer, WaitsForTheTransfersEnd) {
    const CloseCase& c = GetParam();
    constexpr int kAskAt = 20;
    bool openMeanwhile = true;
    onWrite = [&](int write) {
        if (write == kAskAt) {
            if (c.byQuitButton)
                QueueMouseClick(form->Quit);
            else
                QueueCloseRequest(form->windowHandle());
        }
        if (write > kAskAt) openMeanwhile = openMeanwhile && form->isVisible() && form->SerialDriver->IsOpen();
    };
    struct {
        bool visible = false, portOpen = false;
        QString status;
    } atDialog;
    dialogs->whileOpen = [&](const QString&) {
        atDialog = {form->isVisible(), form->SerialDriver->IsOpen(), Status()};
    };
    if (c.stallAfter) StallAfter(*c.stallAfter);
    Transfer();

    EXPECT_TRUE(openMeanwhile);
    const std::string wire = ImageWire();
    if (c.stallAfter) {
        ASSERT_EQ(dialogs->Texts().size(), 1);
        EXPECT_TRUE(dialogs->Texts().front().startsWith(QStringLiteral("Transfer Error("))) << dialogs->Texts().front().toStdString();
        EXPECT_TRUE(atDialog.visible) << "told before the window goes";
        EXPECT_EQ(TakeTrace(), Trace{wire.substr(0, *c.stallAfter)});
    } else {
        ASSERT_THAT(dialogs->Texts(), ElementsAre(kComplete));
        EXPECT_TRUE(atDialog.visible);
        EXPECT_TRUE(atDialog.portOpen);
        EXPECT_EQ(atDialog.status, kClosingStatus);
        EXPECT_EQ(TakeTrace(), (Trace{wire, kPurge}));
    }
    EXPECT_FALSE(form->isVisible());
    EXPECT_FALSE(form->SerialDriver->IsOpen());
}

const CloseCase kCloseCases[] = {
    {"CloseBox", false, std::nullopt},
    {"QuitButton", true, std::nullopt},
    {"CloseBoxThenFailure", false, 100},
    {"QuitButtonThenFailure", true, 100},
};

INSTANTIATE_TEST_SUITE_P(Requests, CloseDuringTransfer, ::testing::ValuesIn(kCloseCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
