// The console core over the in-memory OS and a recording window: what it
// shows, sends, captures and says, with the keep-alive's clock passed in.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "console/BoardSession.h"
#include "console/ConsoleCore.h"
#include "console/DisplayText.h"
#include "download/MonitorDialogue.h"
#include "platform/PortNames.h"
#include "platform/ReconnectingPorts.h"
#include "platform/fake/FakeServices.h"
#include "serial/SerialDrv.h"
#include "tests/console/RecordingWindow.h"
#include "tests/console/StubBoard.h"

namespace {

namespace fs = std::filesystem;
using consoletest::RecordingWindow;
using Log = std::vector<std::string>;
using SteadyTime = std::chrono::steady_clock::time_point;

class ConsoleCoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/orba-console-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        work_ = pattern;
        previous_ = fs::current_path();
        fs::current_path(work_);
        fake_.now = 5000;
    }
    void TearDown() override {
        core_.Driver().ClosePort();
        platform::OverrideDevice(1, std::nullopt);
        fs::current_path(previous_);
        fs::remove_all(work_);
    }

    // Opens COM1 as the window's creation does; the start's texts are left
    // out of the log.
    void Start() {
        core_.Start();
        ASSERT_TRUE(driver_.IsOpen());
        window_.log.clear();
    }
    // The board prints `bytes`; one poll of the driver's timer.
    void Receive(std::string_view bytes) {
        fake_.Com(1).rx.insert(fake_.Com(1).rx.end(), bytes.begin(), bytes.end());
        fake_.FireTimers();
    }
    std::string TakeSent() {
        auto& tx = fake_.Com(1).tx;
        std::string out(tx.begin() + static_cast<std::ptrdiff_t>(sentTaken_), tx.end());
        sentTaken_ = tx.size();
        return out;
    }
    static std::string ReadFile(const char* name) {
        std::ifstream in(name, std::ios::binary);
        std::ostringstream all;
        all << in.rdbuf();
        return all.str();
    }

    platform::FakeServices fake_;
    // As the real backend is: a port kept open across its device's loss.
    platform::ReconnectingPorts reconnecting_{fake_, fake_, [](const std::string&) {}};
    platform::ScopedServices guard_{reconnecting_, fake_};
    RecordingWindow window_{fake_};
    SteadyTime clock_{};
    console::ConsoleCore core_{window_, [this] { return clock_; }};
    TSerialDriver& driver_ = core_.Driver();
    fs::path work_, previous_;
    std::size_t sentTaken_ = 0;
};

TEST_F(ConsoleCoreTest, StartOpensCom1At57600AndSaysSoWithoutABeep) {
    core_.Start();
    EXPECT_TRUE(driver_.IsOpen());
    EXPECT_EQ(driver_.ComPort(), pnCOM1);
    EXPECT_EQ(fake_.Com(1).dcb.BaudRate, 57600u);
    EXPECT_EQ(window_.log, (Log{"status Connected, Press reset key"}));
    EXPECT_EQ(fake_.beeps, 0);
    // The driver's poll is every 50 ms.
    EXPECT_EQ(fake_.timers.begin()->second, 50u);
}

TEST_F(ConsoleCoreTest, APortThatCannotOpenIsToldAfterOneBeepAndNothingIsSent) {
    fake_.Com(1).openRefused = true;
    core_.Start();
    EXPECT_FALSE(driver_.IsOpen());
    EXPECT_EQ(window_.log, (Log{"status Error: could not connect"}));
    EXPECT_EQ(fake_.beeps, 1);
    core_.KeyTyped('x');
    EXPECT_TRUE(fake_.Com(1).tx.empty());
}

TEST_F(ConsoleCoreTest, LinesGoToTheConsoleWholeAcrossPollsAndRepaintAfterEachDelivery) {
    Start();
    Receive("boot");
    Receive("ing\r\nready\n\r> ");
    EXPECT_EQ(window_.memo, (Log{"booting", "ready"}));
    EXPECT_EQ(core_.Dialogue().PartialLine(), "> ");
    EXPECT_EQ(window_.repaints, 2);
}

// Typed keys go out one byte per send, whatever they are.
TEST_F(ConsoleCoreTest, EachTypedKeyIsOneByteInOneSend) {
    Start();
    fake_.ClearCalls();
    for (char key : std::string("h\r\x1b\x7f")) core_.KeyTyped(key);
    EXPECT_EQ(TakeSent(), std::string("h\r\x1b\x7f"));
    EXPECT_EQ(fake_.CountCalls("WriteFile"), 4);
}

TEST_F(ConsoleCoreTest, TheConsoleIsEmptiedOnlyWhenADeliveryTakesItOverItsLimit) {
    Start();
    std::string lines;
    for (int i = 0; i < console::ConsoleCore::kConsoleLineLimit; ++i) lines += "l" + std::to_string(i) + "\r";
    Receive(lines);
    EXPECT_EQ(window_.memo.size(), 500u);
    EXPECT_TRUE(window_.log.empty());
    Receive("one more\r");
    EXPECT_TRUE(window_.memo.empty());
    EXPECT_EQ(window_.log, (Log{"clear"}));
    Receive("after\r");
    EXPECT_EQ(window_.memo, (Log{"after"}));
}

// A port the flasher opened goes on as the console's: its events are the
// core's now, the line it had begun is finished by the next bytes.
TEST_F(ConsoleCoreTest, AnAdoptedPortIsTheConsolesWithTheLineItHadBegun) {
    consoletest::StubBoard flasher;
    flasher.keepFromEngine = true;
    download::MonitorDialogue engine{flasher};
    auto session = std::make_unique<console::BoardSession>(engine, flasher);
    ASSERT_TRUE(session->Open());
    core_.AdoptPort(std::move(session), "Booti");
    EXPECT_EQ(window_.TakeLog(), (Log{"status Connected, Press reset key"}));
    Receive("ng\rready\r");
    EXPECT_EQ(window_.memo, (Log{"Booting", "ready"}));
    EXPECT_TRUE(flasher.chunks.empty());
    core_.KeyTyped('x');
    EXPECT_EQ(TakeSent(), "x");
    EXPECT_TRUE(core_.Quit());
    EXPECT_FALSE(fake_.Com(1).open);
}

// A face whose console is not ours to empty (a terminal's scrollback): the
// limit asks nothing of it, and the capture is the same.
TEST_F(ConsoleCoreTest, AFaceWithoutALineLimitIsNeverEmptied) {
    window_.lineLimit = false;
    Start();
    core_.OpenCapture();
    window_.log.clear();
    std::string lines, captured;
    for (int i = 0; i <= console::ConsoleCore::kConsoleLineLimit; ++i) {
        lines += "l" + std::to_string(i) + "\r";
        captured += "l" + std::to_string(i) + "\r\n";
    }
    Receive(lines);
    EXPECT_EQ(window_.memo.size(), 501u);
    EXPECT_TRUE(window_.log.empty());
    EXPECT_EQ(ReadFile("ghc"), captured);
}

TEST_F(ConsoleCoreTest, CaptureWritesEachConsoleLineWithCrLfWhileOn) {
    Start();
    Receive("before\r");
    core_.OpenCapture();
    EXPECT_TRUE(core_.CaptureOn());
    EXPECT_EQ(window_.TakeLog(), (Log{"open file off"}));
    EXPECT_EQ(ReadFile("ghc"), "");
    Receive("one\r\ntwo\r");
    // Flushed line by line: the file holds them before the capture closes.
    EXPECT_EQ(ReadFile("ghc"), "one\r\ntwo\r\n");
    core_.CloseCapture();
    EXPECT_FALSE(core_.CaptureOn());
    EXPECT_EQ(window_.TakeLog(), (Log{"open file on"}));
    Receive("after\r");
    EXPECT_EQ(ReadFile("ghc"), "one\r\ntwo\r\n");
    // Opened again, it starts from empty.
    core_.OpenCapture();
    Receive("again\r");
    EXPECT_EQ(ReadFile("ghc"), "again\r\n");
}

// A second Start or Open File does what its grey button would: nothing. The
// capture goes on in the file it had, the download stays armed once.
TEST_F(ConsoleCoreTest, ArmAndOpenFileRefuseARepeatAsTheirGreyButtonsDo) {
    Start();
    core_.OpenCapture();
    Receive("one\r");
    core_.OpenCapture();
    Receive("two\r");
    EXPECT_EQ(window_.TakeLog(), (Log{"open file off"}));
    EXPECT_EQ(ReadFile("ghc"), "one\r\ntwo\r\n");
    core_.CloseCapture();
    core_.CloseCapture();
    core_.Arm();
    core_.Arm();
    EXPECT_EQ(window_.TakeLog(), (Log{"open file on", "open file on", "start off"}));
    EXPECT_TRUE(core_.Armed());
    EXPECT_EQ(window_.states, (Log{"capture on", "capture off", "armed"}));
    EXPECT_EQ(fake_.beeps, 0);
}

TEST_F(ConsoleCoreTest, ACaptureNameThatIsALinkOrNoFileIsRefusedAfterABeep) {
    Start();
    struct Case {
        const char* what;
        void (*plant)();
    };
    const Case cases[] = {
        {"link", [] { ASSERT_EQ(::symlink("elsewhere", "ghc"), 0); }},
        {"folder", [] { fs::create_directory("ghc"); }},
    };
    for (const Case& c : cases) {
        fs::remove_all("ghc");
        fs::remove("elsewhere");
        c.plant();
        const int beeps = fake_.beeps;
        core_.OpenCapture();
        EXPECT_FALSE(core_.CaptureOn()) << c.what;
        EXPECT_EQ(window_.TakeLog(), (Log{"dialog output:FILE open Error (beeps " + std::to_string(beeps + 1) + ")"}))
            << c.what;
        EXPECT_FALSE(fs::exists("elsewhere")) << c.what;
    }
}

TEST_F(ConsoleCoreTest, AFailedCaptureWriteStopsTheCaptureAndIsToldOnce) {
    Start();
    core_.OpenCapture();
    window_.log.clear();
    Receive("fits\r");
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 8;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    Receive("this line does not fit\r");
    Receive("nor this one\r");
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old), 0);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(core_.CaptureOn());
    EXPECT_EQ(window_.log, (Log{"open file on", "dialog output:FILE write Error (beeps 1)"}));
    EXPECT_EQ(window_.memo, (Log{"fits", "this line does not fit", "nor this one"}));
}

TEST_F(ConsoleCoreTest, APortLostAndBackIsToldInTheStatusWithOneBeepAndNoDialog) {
    Start();
    Receive("half a li");
    fake_.Unplug("\\\\.\\COM1");
    fake_.FireTimers();
    EXPECT_EQ(window_.TakeLog(), (Log{"status COM1 lost: waiting for it to return"}));
    EXPECT_EQ(fake_.beeps, 1);

    fake_.Plug("\\\\.\\COM1");
    for (int i = 0; i < 20 && window_.log.empty(); ++i) fake_.RunClock(50);
    EXPECT_EQ(window_.TakeLog(), (Log{"status Connected, Press reset key"}));
    // The text carried across the gap is dropped, not glued to the next.
    Receive("ne\rback\r");
    EXPECT_EQ(window_.memo, (Log{"ne", "back"}));
    EXPECT_EQ(fake_.beeps, 1);
}

// A port chosen in the window: the old one closed, the same COM1 opened at
// once on the chosen device, and the status says so.
TEST_F(ConsoleCoreTest, AChosenPortReplacesTheOpenOneAtOnceAsCom1) {
    Start();
    fake_.ClearCalls();
    EXPECT_TRUE(core_.ChoosePort("/dev/serial/by-id/usb-FTDI_board-if00-port0"));
    EXPECT_EQ(core_.Session().Device(), fs::path("/dev/serial/by-id/usb-FTDI_board-if00-port0"));
    EXPECT_EQ(fake_.CallNames(false), (Log{"KillTimer", "CloseHandle", "CreateFile", "GetVersionEx", "GetVersionEx",
                                           "SetCommState", "PurgeComm", "SetupComm", "SetCommTimeouts", "SetTimer"}));
    EXPECT_EQ(fake_.calls[2].text, "\\\\.\\COM1");
    EXPECT_TRUE(driver_.IsOpen());
    EXPECT_EQ(fake_.Com(1).dcb.BaudRate, 57600u);
    EXPECT_EQ(window_.TakeLog(), (Log{"status Connected, Press reset key"}));
    EXPECT_EQ(fake_.beeps, 0);
    // The board on the new port reaches the console.
    Receive("hello\r");
    EXPECT_EQ(window_.memo, (Log{"hello"}));
}

TEST_F(ConsoleCoreTest, AChosenPortThatCannotOpenLeavesNoneOpenAndSaysSo) {
    Start();
    fake_.ClearCalls();
    fake_.onCall = [&](const std::string& name) {
        if (name == "CloseHandle") fake_.Com(1).openRefused = true;
    };
    EXPECT_FALSE(core_.ChoosePort("rfc2217://farm.example:4001"));
    fake_.onCall = nullptr;
    EXPECT_EQ(core_.Session().Device(), fs::path("rfc2217://farm.example:4001"));
    EXPECT_EQ(fake_.CountCalls("CloseHandle"), 1);
    EXPECT_EQ(fake_.CountCalls("CreateFile"), 1);
    EXPECT_FALSE(driver_.IsOpen());
    EXPECT_EQ(window_.TakeLog(), (Log{"status Error: could not connect"}));
    EXPECT_EQ(fake_.beeps, 1);
}

// Refused choices leave the open port as it was: no call reaches it.
TEST_F(ConsoleCoreTest, AChoiceThatNamesNoPortIsRefusedAndTheOpenPortStays) {
    Start();
    fake_.ClearCalls();
    for (const char* name : {"", "COM0", "COM257", "rfc2217://no-port-here"}) {
        EXPECT_FALSE(core_.ChoosePort(name)) << name;
        EXPECT_EQ(window_.TakeLog(), (Log{"status " + platform::NamesNoPort(name)})) << name;
    }
    EXPECT_EQ(fake_.CallNames(), Log(4, "MessageBeep"));
    EXPECT_TRUE(driver_.IsOpen());
    EXPECT_EQ(platform::OverriddenDevice(1), std::nullopt);
}

// The closing dialog of a download is still the transfer: a choice made
// then is refused with a beep, and the port stays.
TEST_F(ConsoleCoreTest, AChoiceDuringATransferIsRefusedAndTheTransferGoesOn) {
    Start();
    {
        std::ofstream image("os.hex.tmp", std::ios::binary);
        image << "S1050000AABB\nS9030000FC\n";
    }
    core_.Arm();
    std::size_t callsBefore = 0;
    window_.whileDialogOpen = [&](const std::string&) {
        callsBefore = fake_.calls.size();
        EXPECT_FALSE(core_.ChoosePort("/dev/ttyUSB1"));
        EXPECT_EQ(fake_.calls.size(), callsBefore + 1);
        EXPECT_EQ(fake_.calls.back().name, "MessageBeep");
        Receive("Program complete\r");
    };
    Receive("vmfltot\rstarted\rOKAY\rNow\r");
    EXPECT_EQ(window_.log, (Log{"start off", "status Send 0x20", "status Erase start !", "status Download start",
                                "dialog Transfer Compelete (beeps 1)",
                                "status Port not changed: a transfer is running", "status Programming complete",
                                "start on", "focus"}));
    EXPECT_EQ(fake_.beeps, 2);
    EXPECT_TRUE(driver_.IsOpen());
    EXPECT_EQ(platform::OverriddenDevice(1), std::nullopt);
    // Once it has ended, the same choice is taken.
    window_.log.clear();
    EXPECT_TRUE(core_.ChoosePort("/dev/ttyUSB1"));
    EXPECT_EQ(window_.log, (Log{"status Connected, Press reset key"}));
}

// A whole download through the core: the prompts answered, the image sent
// with the window kept alive by the clock, a close asked for meanwhile held
// until the closing dialog is answered.
TEST_F(ConsoleCoreTest, ADownloadKeepsTheWindowAliveAndHoldsACloseUntilItEnds) {
    Start();
    {
        std::ofstream image("os.hex.tmp", std::ios::binary);
        image << "S1050000AABB\nS9030000FC\n";
    }
    // Every send moves the clock 20 ms.
    fake_.onCall = [&](const std::string& name) {
        if (name == "WriteFile") clock_ += std::chrono::milliseconds(20);
    };
    core_.Arm();
    EXPECT_EQ(window_.TakeLog(), (Log{"start off"}));
    EXPECT_TRUE(core_.Dialogue().DownloadMode());
    window_.whileDialogOpen = [&](const std::string&) {
        EXPECT_TRUE(core_.HoldCloseDuringTransfer());
        // Polls go on inside the box; a line then meets the armed dialogue.
        Receive("Program complete\r");
    };
    Receive("vmfltot\rstarted\rOKAY\rNow\r");
    fake_.onCall = nullptr;

    EXPECT_EQ(TakeSent(), std::string(" ELS1\x05\x00\x00\xAA\xBB\rS9\x03\x00\x00\xFC\r", 18));
    EXPECT_TRUE(window_.memo.empty());  // armed: the lines were the dialogue's
    EXPECT_EQ(window_.log, (Log{"status Send 0x20", "status Erase start !", "status Download start",
                                "dialog Transfer Compelete (beeps 1)", "status Closing when the transfer ends",
                                "status Programming complete", "start on", "focus", "close"}));
    EXPECT_FALSE(core_.Dialogue().DownloadMode());
    EXPECT_FALSE(core_.TransferRunning());
    // 15 image bytes 20 ms apart: a pass before every third after the first
    // (60 ms since the last), none before the answers to the prompts.
    EXPECT_EQ(fake_.keepAlives, 4);
    EXPECT_EQ(fake_.heldInputDeliveries, 1);
    EXPECT_GT(window_.steps, 0);
    // A face without the bar hears bytes: one report a byte, to the whole.
    ASSERT_EQ(window_.progress.size(), 15u);
    EXPECT_EQ(window_.progress.front(), (std::pair<std::uint64_t, std::uint64_t>{1, 15}));
    EXPECT_EQ(window_.progress.back(), (std::pair<std::uint64_t, std::uint64_t>{15, 15}));
    EXPECT_EQ(window_.states, (Log{"armed", "disarmed"}));
    // No transfer now: a close goes at once.
    EXPECT_FALSE(core_.HoldCloseDuringTransfer());
}

// The native window's text: the same characters as the Qt window's, in
// UTF-16, a character outside the basic plane as its two halves.
TEST(DisplayTextUtf16Test, ShowsEachByteOrCharacterAsTheConsoleDoes) {
    const struct {
        std::string bytes;
        std::u16string shown;
    } rows[] = {
        {"plain", u"plain"},
        {"\xC3\xA9t\xC3\xA9", u"\u00E9t\u00E9"},
        {"\xF0\x9F\x98\x80", u"\U0001F600"},
        {"\xFF\xC3", u"\u00FF\u00C3"},          // not UTF-8: a character a byte
        {std::string("\x01\x00\t\x7F", 4), u"\u2401\u2400\t\u2421"},  // controls made visible
        {"\xE2\x80\xA8", u"\u2424"},              // a line separator would break the line
    };
    for (const auto& r : rows) EXPECT_EQ(console::DisplayTextUtf16(r.bytes), r.shown) << r.bytes;
}

}  // namespace
