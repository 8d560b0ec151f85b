// The terminal face over the in-memory OS: the same console core the
// windows drive, with a scripted terminal (input read on the loop's timer,
// the screen a string).
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <sstream>
#include <string>

#include "console/BoardSession.h"
#include "platform/PortTypes.h"
#include "platform/ReconnectingPorts.h"
#include "platform/fake/FakeServices.h"
#include "serial/SerialDrv.h"
#include "terminal/TerminalFace.h"

namespace {

namespace fs = std::filesystem;

// What the terminal hands over at each look, in order; a step may act first
// (the board prints, a signal comes). Once the script is out, it is a
// terminal that went away, so a test that forgets to quit cannot hang.
// Waited on (`readable` set), its bytes descriptor is readable while the
// script has steps, or to the end when it ends there.
class ScriptedInput final : public terminal::TermInput {
public:
    struct Step {
        std::function<void()> act;
        std::string bytes;
    };
    std::deque<Step> steps;
    int signal = 0;
    bool endAtScriptEnd = false;
    // Waiting: the descriptors, and the fake's set of readable ones.
    terminal::InputDescriptors descriptors;
    std::set<int>* readable = nullptr;
    int looks = 0;  // EndingSignal calls: every look asks first

    terminal::InputChunk Read() override {
        if (steps.empty()) return {{}, endAtScriptEnd || ++idle_ > 2000};
        Step step = std::move(steps.front());
        steps.pop_front();
        if (step.act) step.act();
        if (readable && steps.empty() && !endAtScriptEnd) readable->erase(descriptors.bytes);
        return {step.bytes, false};
    }
    int EndingSignal() override {
        ++looks;
        return signal;
    }
    terminal::InputDescriptors Descriptors() override { return descriptors; }

private:
    int idle_ = 0;
};

class TerminalFaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device random;
        work_ = fs::temp_directory_path() / ("orba-term-" + std::to_string(random()));
        ASSERT_TRUE(fs::create_directory(work_));
        previous_ = fs::current_path();
        fs::current_path(work_);
    }
    void TearDown() override {
        fs::current_path(previous_);
        fs::remove_all(work_);
    }

    void Type(std::string bytes) { input_.steps.push_back({nullptr, std::move(bytes)}); }
    // The board prints; the driver's poll (every 50 ms) comes within the
    // looks that follow.
    void Board(std::string bytes) {
        input_.steps.push_back({[this, bytes] {
                                    auto& rx = fake_.Com(1).rx;
                                    rx.insert(rx.end(), bytes.begin(), bytes.end());
                                },
                                {}});
        Idle(8);
    }
    void Idle(int looks) {
        for (int i = 0; i < looks; ++i) input_.steps.push_back({});
    }
    void Act(std::function<void()> act) { input_.steps.push_back({std::move(act), {}}); }

    int Run(bool interactive = true, bool start = false) {
        terminal::TermSettings settings;
        settings.interactive = interactive;
        settings.start = start;
        return Run(settings);
    }
    int Run(const terminal::TermSettings& settings) { return Run(settings, screen_); }
    int Run(const terminal::TermSettings& settings, std::ostream& screen) {
        terminal::TermWriter writer(screen, settings.interactive ? screen : errors_, true, settings.interactive);
        terminal::TerminalFace face(settings, writer, input_);
        return face.Run();
    }
    // The input waited on instead of looked at on a timer.
    static constexpr int kBytesDescriptor = 30, kSignalDescriptor = 31;
    void WaitOnInput() {
        input_.descriptors = {kBytesDescriptor, kSignalDescriptor};
        input_.readable = &fake_.readable;
        fake_.readable.insert(kBytesDescriptor);
    }
    int InputTimersSet() const {
        int count = 0;
        for (const auto& call : fake_.calls)
            if (call.name == "SetTimer" && call.args.at(2) == terminal::TerminalFace::kInputPollMs) ++count;
        return count;
    }
    std::string Sent() {
        const auto& tx = fake_.Com(1).tx;
        return {tx.begin(), tx.end()};
    }
    static std::string ReadFile(const char* name) {
        std::ifstream in(name, std::ios::binary);
        std::ostringstream all;
        all << in.rdbuf();
        return all.str();
    }

    platform::FakeServices fake_;
    platform::ReconnectingPorts reconnecting_{fake_, fake_, [](const std::string&) {}};
    platform::ScopedServices guard_{reconnecting_, fake_};
    ScriptedInput input_;
    std::ostringstream screen_, errors_;
    fs::path work_, previous_;
};

TEST_F(TerminalFaceTest, KeysReachTheBoardOnceAndCtrlTQuitEndsWithZeroAndThePortClosed) {
    Board("U-Boot\r\n");
    Type("ls\r");
    Type("\x14\x14");
    Type("\x14zx");
    Type("\x14q");
    Type("never sent");
    EXPECT_EQ(Run(), terminal::kEnded);
    EXPECT_EQ(Sent(), "ls\r\x14x");
    EXPECT_EQ(screen_.str(),
              "[orba] Ctrl-T q quits, Ctrl-T h shows the keys\n"
              "[orba] Connected, Press reset key\n"
              "U-Boot\n");
    EXPECT_FALSE(fake_.Com(1).open);
}

TEST_F(TerminalFaceTest, HostileSequencesAreShownEscapedAndNothingAnswersThem) {
    Board("\x1b[6n\x1b[c\x1b]0;owned\x07\x1b]52;c;aGk=\x07\x1b[2J\x1b[H\x9b" "6n\r");
    Type("\x14q");
    EXPECT_EQ(Run(), terminal::kEnded);
    EXPECT_NE(screen_.str().find("^[[6n^[[c^[]0;owned^G^[]52;c;aGk=^G^[[2J^[[H\xEF\xBF\xBD" "6n\n"), std::string::npos)
        << screen_.str();
    EXPECT_EQ(screen_.str().find('\x1b'), std::string::npos);
    EXPECT_EQ(screen_.str().find('\x07'), std::string::npos);
    EXPECT_EQ(Sent(), "");
}

// The terminal's scrollback is the console: past the window's 500 lines
// nothing is emptied, and the capture holds every line as the window's does.
TEST_F(TerminalFaceTest, CaptureOnAndOffWithEveryLinePastTheWindowsLimit) {
    Board("before\r");
    Type("\x14o");
    std::string lines;
    for (int i = 0; i < 600; ++i) lines += "l" + std::to_string(i) + "\r";
    Board(lines);
    Type("\x14o");  // Open File is grey while capturing
    Type("\x14" "c");
    Board("after\r");
    Type("\x14q");
    EXPECT_EQ(Run(), terminal::kEnded);
    std::string captured;
    for (int i = 0; i < 600; ++i) captured += "l" + std::to_string(i) + "\r\n";
    EXPECT_EQ(ReadFile("ghc"), captured);
    const std::string screen = screen_.str();
    EXPECT_NE(screen.find("before\n[orba] Capture on: ghc\nl0\n"), std::string::npos);
    EXPECT_NE(screen.find("l599\n[orba] Capture off\nafter\n"), std::string::npos);
    EXPECT_EQ(screen.find("Capture on", screen.find("Capture on") + 1), std::string::npos);
}

// The window's message box: the port is still polled and its lines shown,
// keys do not reach the board, and the Enter that answers it is not sent.
TEST_F(TerminalFaceTest, ADialogWaitsForEnterWhileTheConsoleGoesOn) {
    fs::create_directory("ghc");  // the capture cannot open
    Type("\x14o");
    Board("while it is up\r");
    Type("typed meanwhile");
    Type("\rafter\x14q");
    EXPECT_EQ(Run(), terminal::kEnded);
    EXPECT_NE(screen_.str().find("[orba] output:FILE open Error (press Enter)\nwhile it is up\n"), std::string::npos)
        << screen_.str();
    EXPECT_EQ(Sent(), "after");
    EXPECT_EQ(fake_.messageLoopRuns, 2);
}

// Ctrl-T s's download shows the programs' one progress line, after the
// tool's mark: drawn at the first byte, then no more often than every
// 100 ms, and at the last; gone before the closing dialog's line.
TEST_F(TerminalFaceTest, ADownloadShowsTheProgressLineAndEndsItBeforeTheDialog) {
    std::ofstream("os.hex.tmp", std::ios::binary) << "S1050000AABB\nS9030000FC\n";
    Type("\x14s");
    Board("vmfltot\rstarted\rOKAY\rNow\r");
    Board("Program complete\r");
    Type("\r\x14q");
    EXPECT_EQ(Run(), terminal::kEnded);
    const std::string screen = screen_.str();
    const std::string first = "\r\x1b[K[orba] [#-------------------]   6%  1/15 bytes";
    const std::string last = "\r\x1b[K[orba] [####################] 100%  15/15 bytes";
    EXPECT_NE(screen.find(first + last + "\r\x1b[K[orba] Transfer Compelete (press Enter)\n"), std::string::npos)
        << screen;
}

TEST_F(TerminalFaceTest, ASignalEndsTheRunAsInterruptedAlsoFromInsideADialog) {
    fs::create_directory("ghc");
    Type("\x14o");
    Act([this] { input_.signal = 1; });
    EXPECT_EQ(Run(), terminal::kInterrupted);
    EXPECT_FALSE(fake_.Com(1).open);
}

TEST_F(TerminalFaceTest, AnInteractivePortThatCannotOpenStaysUntilQuit) {
    fake_.Com(1).openRefused = true;
    Type("x\x14q");
    EXPECT_EQ(Run(), terminal::kEnded);
    EXPECT_NE(screen_.str().find("[orba] Error: could not connect\n"), std::string::npos);
}

TEST_F(TerminalFaceTest, WithoutATerminalBytesGoAsTheyComeAndTheEndOfInputEndsTheRun) {
    input_.endAtScriptEnd = true;
    Board("line\r");
    Type("\x14q\n");
    fs::create_directory("ghc");
    EXPECT_EQ(Run(false), terminal::kEnded);
    EXPECT_EQ(Sent(), "\x14q\n");
    EXPECT_EQ(screen_.str(), "line\n");
    EXPECT_EQ(errors_.str(), "[orba] Connected, Press reset key\n");
    EXPECT_FALSE(fake_.Com(1).open);
}

// --start is Ctrl-T s typed at once: a script arms the download without a
// terminal; the board's prompt then starts the dialogue.
TEST_F(TerminalFaceTest, StartArmsTheDownloadWithoutAKey) {
    input_.endAtScriptEnd = true;
    Idle(1);
    EXPECT_EQ(Run(false, true), terminal::kEnded);
    EXPECT_NE(errors_.str().find("[orba] Start: armed"), std::string::npos) << errors_.str();
    EXPECT_EQ(Sent(), "");
}

// A file or a pipe as the screen: what reaches it is what was flushed.
class FlushedOnly final : public std::stringbuf {
public:
    std::string landed;

protected:
    int sync() override {
        landed += str();
        str({});
        return 0;
    }
};

// The board's lines reach the screen before the loop waits again, not at
// the end of the run.
TEST_F(TerminalFaceTest, TheBoardsLinesAreFlushedBeforeTheLoopWaits) {
    FlushedOnly sink;
    std::ostream screen(&sink);
    Board("first\rsecond\r");
    std::string seen;
    Act([&] { seen = sink.landed; });
    Type("\x14q");
    EXPECT_EQ(Run(terminal::TermSettings{}, screen), terminal::kEnded);
    EXPECT_NE(seen.find("first\nsecond\n"), std::string::npos) << seen;
}

// Waited on, the input is read when it is readable and not on a timer:
// keys, the board's lines and Ctrl-T as before.
TEST_F(TerminalFaceTest, WaitedOnKeysAndTheBoardGoAsBeforeWithoutAnInputTimer) {
    WaitOnInput();
    Board("U-Boot\r\n");
    Type("ls\r");
    Type("\x14q");
    EXPECT_EQ(Run(), terminal::kEnded);
    EXPECT_EQ(Sent(), "ls\r");
    EXPECT_NE(screen_.str().find("U-Boot\n"), std::string::npos) << screen_.str();
    EXPECT_EQ(InputTimersSet(), 0);
}

// The bytes after the Enter that answers a dialog wait for no more input:
// no descriptor would tell of them. The deadline only bounds a failure.
TEST_F(TerminalFaceTest, WaitedOnTheInputLeftAfterADialogsEnterIsHandledWithoutMore) {
    WaitOnInput();
    fs::create_directory("ghc");
    Type("\x14o");
    Type("\rafter\x14q");
    terminal::TermSettings settings;
    settings.timeout = std::chrono::seconds(60);
    EXPECT_EQ(Run(settings), terminal::kEnded);
    EXPECT_EQ(Sent(), "after");
}

TEST_F(TerminalFaceTest, WaitedOnASignalWakesTheFaceWithNoKeyPressed) {
    WaitOnInput();
    Type("x");
    Act([this] {
        input_.signal = 15;
        fake_.readable.insert(kSignalDescriptor);
    });
    terminal::TermSettings settings;
    settings.timeout = std::chrono::seconds(60);  // bounds a failure
    EXPECT_EQ(Run(settings), terminal::kInterrupted);
    EXPECT_EQ(Sent(), "x");
}

// An input at its end stays readable: the face stops waiting on it (the run
// goes on, told to stay, until its deadline) rather than look again and again.
TEST_F(TerminalFaceTest, WaitedOnTheEndOfInputIsNoticedOnceAndNotWaitedOnAgain) {
    WaitOnInput();
    input_.endAtScriptEnd = true;
    Type("a");
    terminal::TermSettings settings;
    settings.interactive = false;
    settings.stay = true;
    settings.timeout = std::chrono::seconds(60);
    EXPECT_EQ(Run(settings), terminal::kEnded);
    EXPECT_EQ(Sent(), "a");
    EXPECT_LE(input_.looks, 3);
}

// The ways of showing turned on and off by keys, each said in a tool line;
// a line's time is when its first byte came, not when it ended; the log
// holds the screen's lines; ghc, the capture, holds the board's lines as
// they were, whatever is shown.
TEST_F(TerminalFaceTest, KeysTurnTimesHexAndEchoOnAndOffAndTheLogHoldsTheScreen) {
    std::uint64_t ms = 0;
    terminal::TermSettings settings;
    settings.clock = [&] {
        ms += 250;  // each look at the clock a quarter second later
        return terminal::Arrival{{10, 0, static_cast<int>(ms / 1000), static_cast<int>(ms % 1000)}, ms};
    };
    settings.log = (work_ / "board.log").string();
    Type("\x14o");
    Type("\x14t");
    Board("half ");
    Board("a line\r");
    Type("\x14x");
    Board("\x1b\x01\r");
    Type("\x14x\x14t\x14" "e");
    Type("ls\r");
    Board("ls\r");
    Type("\x14" "e\x14" "c");
    Type("\x14q");
    EXPECT_EQ(Run(settings), terminal::kEnded);
    const std::string lines =
        "[orba] Ctrl-T q quits, Ctrl-T h shows the keys\n"
        "[orba] Connected, Press reset key\n"
        "[orba] Capture on: ghc\n"
        "[orba] Timestamps on\n"
        "[10:00:00.250] half a line\n"
        "[orba] Hex view on\n"
        "[10:00:00.500] 1b 01\n"
        "[orba] Hex view off\n"
        "[orba] Timestamps off\n"
        "[orba] Local echo on\n"
        "ls\n"
        "ls\n"
        "[orba] Local echo off\n"
        "[orba] Capture off\n";
    EXPECT_EQ(screen_.str(), lines);
    EXPECT_EQ(ReadFile("board.log"), lines);
    EXPECT_EQ(ReadFile("ghc"), "half a line\r\n\x1b\x01\r\nls\r\n");
    EXPECT_EQ(Sent(), "ls\r");
}

// Without --reset the key says how to choose a line and nothing reaches the
// port; the state line names the device, the settings, the lines and the
// counts.
TEST_F(TerminalFaceTest, ThePortsStateAndAResetKeyWithoutALine) {
    fake_.Com(1).modemStatus = platform::kModemCtsOn | platform::kModemRlsdOn;
    Board("12345\r");
    Type("ab");
    Type("\x14p");
    Type("\x14L\x14q");
    EXPECT_EQ(Run(), terminal::kEnded);
    EXPECT_EQ(Sent(), "ab");
    const std::string screen = screen_.str();
    EXPECT_NE(screen.find("[orba] No reset line: start orba-term with --reset dtr or --reset rts\n"), std::string::npos)
        << screen;
    const std::string state = screen.substr(screen.find("[orba] COM1 is "));
    EXPECT_NE(state.find(", open, 57600 8N1; CTS on, DSR off, DCD on, RI off; "), std::string::npos) << state;
    EXPECT_NE(state.find("6 bytes in, 2 out; lost 0 times, back 0 times; capture off\n"), std::string::npos) << state;
}

// Each line key is the port calls it stands for, and no more: a pulse is
// the line low for 100 ms, then high again; a break is on for its time,
// then off; a toggle is one call, its new state told. The console goes on
// between them.
TEST_F(TerminalFaceTest, EachLineKeyIsItsPortCallsInOrderAndInTime) {
    using console::ResetLine;
    struct Case {
        const char* name;
        ResetLine reset;
        std::string keys;
        // Each call's function, and when it came after the first.
        std::vector<std::pair<std::uint32_t, std::int64_t>> calls;  // -1: any time
        const char* told;
    };
    const std::int64_t pulse = console::BoardSession::kResetPulseMs, brk = console::BoardSession::kBreakMs;
    const Case cases[] = {
        {"reset on DTR", ResetLine::Dtr, "\x14p", {{platform::kClrDtr, 0}, {platform::kSetDtr, pulse}},
         "[orba] Board reset: DTR low for 100 ms\n"},
        {"reset on RTS", ResetLine::Rts, "\x14p", {{platform::kClrRts, 0}, {platform::kSetRts, pulse}},
         "[orba] Board reset: RTS low for 100 ms\n"},
        {"break", ResetLine::None, "\x14" "b", {{platform::kSetBreak, 0}, {platform::kClrBreak, brk}},
         "[orba] Break sent\n"},
        {"DTR toggled twice", ResetLine::None, "\x14" "d\x14" "d", {{platform::kClrDtr, 0}, {platform::kSetDtr, -1}},
         "[orba] DTR low\n[orba] DTR high\n"},
        {"RTS toggled", ResetLine::None, "\x14r", {{platform::kClrRts, 0}}, "[orba] RTS low\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake_.ClearCalls();
        std::vector<std::uint32_t> times;
        fake_.onCall = [&](const std::string& name) {
            if (name == "EscapeCommFunction") times.push_back(fake_.now);
        };
        screen_.str({});
        input_ = {};
        Type(c.keys);
        Idle(40);  // past the pulse and the break, on the loop's timers
        Board("still here\r");
        Type("\x14q");
        terminal::TermSettings settings;
        settings.reset = c.reset;
        EXPECT_EQ(Run(settings), terminal::kEnded);
        fake_.onCall = nullptr;
        std::vector<std::uint32_t> functions;
        for (const auto& call : fake_.calls)
            if (call.name == "EscapeCommFunction") functions.push_back(static_cast<std::uint32_t>(call.args.at(1)));
        ASSERT_EQ(functions.size(), c.calls.size());
        ASSERT_EQ(times.size(), c.calls.size());
        for (std::size_t i = 0; i < c.calls.size(); ++i) {
            EXPECT_EQ(functions[i], c.calls[i].first) << i;
            if (c.calls[i].second >= 0) {
                EXPECT_EQ(times[i] - times[0], c.calls[i].second) << i;
            }
        }
        const std::string screen = screen_.str();
        EXPECT_NE(screen.find(c.told), std::string::npos) << screen;
        EXPECT_NE(screen.find("still here\n"), std::string::npos) << screen;
        EXPECT_EQ(Sent(), "");
    }
}

// A port without modem lines (a pseudo-terminal, a raw TCP port) says so
// and the console goes on.
TEST_F(TerminalFaceTest, AResetOnAPortWithoutModemLinesIsToldAndTheConsoleGoesOn) {
    fake_.Com(1).noModemLines = true;
    Type("\x14p");
    Board("after\r");
    Type("\x14q");
    terminal::TermSettings settings;
    settings.reset = console::ResetLine::Dtr;
    EXPECT_EQ(Run(settings), terminal::kEnded);
    EXPECT_NE(screen_.str().find("[orba] Reset not done: "), std::string::npos) << screen_.str();
    EXPECT_NE(screen_.str().find("no modem lines\nafter\n"), std::string::npos) << screen_.str();
}

TEST_F(TerminalFaceTest, WithoutATerminalAPortThatCannotOpenEndsTheRun) {
    fake_.Com(1).openRefused = true;
    EXPECT_EQ(Run(false), terminal::kPortNotOpened);
    EXPECT_EQ(errors_.str(), "[orba] Error: could not connect\n");
}

}  // namespace
