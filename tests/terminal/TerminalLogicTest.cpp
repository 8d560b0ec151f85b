// The terminal face's pure parts: the key map, the escaping of the board's
// bytes, the writer that keeps the tool's lines apart from the board's, and
// the command line.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "console/DisplayText.h"
#include "terminal/BoardText.h"
#include "terminal/KeyMap.h"
#include "terminal/TermOptions.h"
#include "terminal/TermWriter.h"

namespace {

using terminal::Command;
using terminal::KeyMap;

// One row of the key table. Sent bytes and commands are collected in two separate lists, so a row
// fixes the order within each list but not how the two interleave.
struct KeyCase {
    const char* name;
    std::string typed;
    std::string sent;               // the bytes for the board
    std::vector<Command> commands;  // in order
};

TEST(KeyMapTest, EveryKeyIsAByteExceptTheCommandPrefixAndItsKey) {
    // Some literals are split, as in "\x14o\x14" "c", because a hex escape takes every hex digit
    // after it and would swallow the c. A prefix uses up the key after it, known or not: in
    // "\x14zq" the z is dropped and q goes out as a plain byte. In "\x14\x14q" the second ctrl-t
    // completes the first, so q is again plain.
    const std::vector<KeyCase> cases = {
        {"plain keys", "ls -l", "ls -l", {}},
        {"enter as carriage return", "a\rb\n", "a\rb\r", {}},
        {"controls pass through", std::string("\x03\x1b[A\x7f", 5), std::string("\x03\x1b[A\x7f", 5), {}},
        {"ctrl-t ctrl-t sends one ctrl-t", "\x14\x14", "\x14", {}},
        {"start", "\x14s", "", {Command::Start}},
        {"open and close file", "\x14o\x14" "c", "", {Command::OpenFile, Command::CloseFile}},
        {"quit", "x\x14q", "x", {Command::Quit}},
        {"help both ways", "\x14h\x14?", "", {Command::Help, Command::Help}},
        {"unknown command is dropped", "\x14zq", "q", {}},
        {"a capital is not a command", "\x14S", "", {}},
        {"prefix then enter sends nothing", "\x14\r", "", {}},
        {"ctrl-t ctrl-t then a command key is that key", "\x14\x14q", "\x14q", {}},
        {"pulse the reset line", "\x14p", "", {Command::PulseReset}},
        {"break", "\x14" "b", "", {Command::SendBreak}},
        {"toggle dtr and rts", "\x14" "d\x14r", "", {Command::ToggleDtr, Command::ToggleRts}},
        {"timestamps, hex, echo", "\x14t\x14x\x14" "e", "", {Command::ToggleTimestamps, Command::ToggleHex, Command::ToggleEcho}},
        {"the port's state", "\x14L", "", {Command::PortState}},
        {"line keys unprefixed are bytes", "pbdrtxeL", "pbdrtxeL", {}},
        {"a lower l is not the state", "\x14l", "", {}},
    };
    for (const KeyCase& c : cases) {
        // A fresh map for each row, since the map remembers a waiting prefix between calls and
        // would carry it into the next row.
        KeyMap keys;
        std::string sent;
        std::vector<Command> commands;
        for (char byte : c.typed) {
            const terminal::KeyAction action = keys.Feed(byte);
            if (action.send) sent.push_back(*action.send);
            if (action.command != Command::None) commands.push_back(action.command);
        }
        EXPECT_EQ(sent, c.sent) << c.name;
        EXPECT_EQ(commands, c.commands) << c.name;
        // Every row ends with its prefix completed; one still waiting here would take the next key
        // typed as a command.
        EXPECT_FALSE(keys.Prefixed()) << c.name;
    }
}

struct TextCase {
    const char* name;
    std::string board;
    std::string shown;
};

// Nothing that reaches the terminal may start a control sequence: no ESC,
// no other C0 byte but the tab, no DEL, no C1 (raw or as UTF-8).
bool Inert(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The cast matters where plain char is signed: there 0x9B would be negative and the range
        // checks below would misjudge it.
        const auto b = static_cast<unsigned char>(text[i]);
        if ((b < 0x20 && b != '\t') || b == 0x7F) return false;
        // U+0080 to U+009F are encoded as C2 80 to C2 9F. From C2 A0 on the characters are no
        // longer controls, hence the bound.
        if (b == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0) return false;
        // Bytes 80 to 9F also occur inside longer UTF-8 characters, so one counts as a raw control
        // only at the start or after an ASCII byte. In E2 82 AC the 82 follows E2 and passes; in
        // "a\x9b" the 9B follows the a and fails.
        if (b >= 0x80 && b <= 0x9F && (i == 0 || static_cast<unsigned char>(text[i - 1]) < 0x80)) return false;
    }
    return true;
}

TEST(TerminalTextTest, TheBoardsBytesNeverDriveTheTerminal) {
    // Controls come out in caret form, the byte with bit 0x40 flipped: 1B becomes ^[, 07 becomes
    // ^G and 7F becomes ^?. A C1 control, raw or encoded, becomes U+FFFD (EF BF BD), and U+2028
    // becomes the visible U+2424. A lone E9 is not valid UTF-8 and is read as Latin-1, giving C3
    // A9.
    const std::vector<TextCase> cases = {
        {"plain text", "U-Boot 2024.01 (ok)", "U-Boot 2024.01 (ok)"},
        {"tab kept", "a\tb", "a\tb"},
        {"cursor home and clear screen", "\x1b[H\x1b[2J", "^[[H^[[2J"},
        {"cursor up", "x\x1b[5A", "x^[[5A"},
        {"title change, OSC 0 with BEL", "\x1b]0;pwned\x07", "^[]0;pwned^G"},
        {"title change, OSC 2 with ST", "\x1b]2;pwned\x1b\\", "^[]2;pwned^[\\"},
        {"device attributes query (DA)", "\x1b[c", "^[[c"},
        {"status report query (DSR)", "\x1b[6n", "^[[6n"},
        {"clipboard write (OSC 52)", "\x1b]52;c;aGk=\x07", "^[]52;c;aGk=^G"},
        {"backspace and bell", "ab\x08\x07", "ab^H^G"},
        {"DEL", "\x7f", "^?"},
        {"NUL inside", std::string("a\0b", 3), "a^@b"},
        {"raw C1 CSI byte", "\x9b" "6n", "\xEF\xBF\xBD" "6n"},
        {"C1 as UTF-8", "\xC2\x9B" "6n", "\xEF\xBF\xBD" "6n"},
        {"latin-1 byte shown as its character", "caf\xE9", "caf\xC3\xA9"},
        {"valid UTF-8 kept", "\xC3\xA9\xE2\x82\xAC", "\xC3\xA9\xE2\x82\xAC"},
        {"a character beyond the first plane kept", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"line separator", "\xE2\x80\xA8", "\xE2\x90\xA4"},
    };
    for (const TextCase& c : cases) {
        const std::string shown = console::TerminalText(c.board);
        EXPECT_EQ(shown, c.shown) << c.name;
        EXPECT_TRUE(Inert(shown)) << c.name;
    }
}

TEST(TerminalTextTest, NoByteValueReachesTheTerminalAsAControl) {
    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    EXPECT_TRUE(Inert(console::TerminalText(all)));
    // In the run above a byte has neighbours that can change how it is decoded; here each stands
    // alone, as both the first and the last byte of its text.
    for (int b = 0; b < 256; ++b) EXPECT_TRUE(Inert(console::TerminalText(std::string(1, static_cast<char>(b))))) << b;
}

TEST(TermWriterTest, OnATerminalTheProgressLineIsErasedBeforeAnyOtherLine) {
    std::ostringstream screen;
    terminal::TermWriter writer(screen, screen, true, true);
    writer.BoardLine("boot\x1b[2J");
    writer.Progress("sending 10%");
    // A progress text has no newline and is itself preceded by \r and ESC[K, so each one
    // overwrites the last. A tool line or EndProgress sends the same pair to clear it.
    writer.Progress("sending 20%");
    writer.ToolLine("Transfer Compelete");
    writer.BoardLine("Programming complete");
    writer.Progress("again");
    writer.EndProgress();
    writer.EndProgress();
    EXPECT_EQ(screen.str(),
              "boot^[[2J\n"
              "\r\x1b[K[orba] sending 10%"
              "\r\x1b[K[orba] sending 20%"
              "\r\x1b[K[orba] Transfer Compelete\n"
              "Programming complete\n"
              "\r\x1b[K[orba] again"
              "\r\x1b[K");
}

TEST(TermWriterTest, WithoutATerminalTheBoardsLinesAreExactAndTheToolsApart) {
    std::ostringstream out, err;
    terminal::TermWriter writer(out, err, false, false);
    writer.BoardLine("raw \x1b[31mred\xff");
    writer.Progress("sending 10%");
    writer.ToolLine("Connected, Press reset key");
    writer.BoardLine("");
    EXPECT_EQ(out.str(), "raw \x1b[31mred\xff\n\n");
    EXPECT_EQ(err.str(), "[orba] Connected, Press reset key\n");
}

// Standard output and standard error on one terminal or file: each stream
// keeps what it was given until flushed, then it lands in the one place.
class SharedSink final : public std::stringbuf {
public:
    explicit SharedSink(std::string& landed) : landed_(landed) {}

protected:
    // std::ostream::flush reaches this through pubsync. Returning 0 reports success; -1 would set
    // badbit on the stream.
    int sync() override {
        landed_ += str();
        // Emptying the buffer keeps the next flush from landing the same text again.
        str({});
        return 0;
    }

private:
    std::string& landed_;
};

// The board's lines go out together at Flush, not one write each; a tool
// line on the other stream still comes after the board's lines before it.
TEST(TermWriterTest, BoardLinesWaitForFlushAndNeverOvertakeAToolLine) {
    std::string landed;
    SharedSink outSink(landed), errSink(landed);
    std::ostream out(&outSink), err(&errSink);
    terminal::TermWriter writer(out, err, false, false);
    writer.BoardLine("one");
    writer.BoardLine("two");
    EXPECT_EQ(landed, "") << "a line a write";
    writer.Flush();
    EXPECT_EQ(landed, "one\ntwo\n");
    writer.BoardLine("three");
    // No Flush comes between "three" and this line, so writing a tool line must itself push the
    // board's waiting text out first.
    writer.ToolLine("Connected, Press reset key");
    writer.BoardLine("four");
    writer.Flush();
    EXPECT_EQ(landed, "one\ntwo\nthree\n[orba] Connected, Press reset key\nfour\n");
}

// The window's own options come through as the window reads them; the
// script's options are orba-term's.
TEST(TermOptionsTest, TakesTheWindowsOptionsAndItsOwn) {
    struct Case {
        std::vector<std::string> args;
        bool ok, list, json, stay, start;
        std::optional<std::string> port;
    };
    // --json is accepted along with --list but refused alone, and one unknown option refuses the
    // whole command line even beside a valid one.
    const Case cases[] = {
        {{"--list"}, true, true, false, false, false, std::nullopt},
        {{"--list", "--json"}, true, true, true, false, false, std::nullopt},
        {{"--port", "auto", "--stay"}, true, false, false, true, false, "auto"},
        {{"--start", "--port", "COM2"}, true, false, false, false, true, "COM2"},
        {{"--json"}, false, false, false, false, false, std::nullopt},
        {{"--list", "--bogus"}, false, false, false, false, false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        const auto parsed = terminal::ParseTermOptions(c.args);
        // The parser returns either the options or, on refusal, a string. ASSERT stops the test
        // here because std::get on the wrong alternative would throw.
        ASSERT_EQ(std::holds_alternative<terminal::TermOptions>(parsed), c.ok);
        if (!c.ok) continue;
        const auto& options = std::get<terminal::TermOptions>(parsed);
        EXPECT_EQ(options.list, c.list);
        EXPECT_EQ(options.json, c.json);
        EXPECT_EQ(options.stay, c.stay);
        EXPECT_EQ(options.start, c.start);
        EXPECT_EQ(options.port, c.port);
    }
    EXPECT_NE(terminal::TermUsage().find("--list"), std::string::npos);
}

// What a terminal serial program offers, and what is refused.
TEST(TermOptionsTest, TheLineAndTheWayLinesAreShown) {
    using console::ResetLine;
    using terminal::Stamps;
    struct Case {
        std::vector<std::string> args;
        std::string problem;  // empty: accepted
        ResetLine reset = ResetLine::None;
        Stamps stamps = Stamps::Off;
        bool hex = false, echo = false;
        std::optional<std::string> log = std::nullopt;
    };
    // A value may be the next argument or follow an =; an empty one, as in --log=, counts as
    // missing. Values of --reset are matched by case, and none is refused even though ResetLine
    // has a None. --timestamp takes no value, so giving it one makes it unknown. After -- nothing
    // is read as an option, so --echo is a stray argument there.
    const Case cases[] = {
        {{}, ""},
        {{"--reset", "dtr"}, "", ResetLine::Dtr},
        {{"--reset=rts"}, "", ResetLine::Rts},
        {{"--timestamp"}, "", ResetLine::None, Stamps::Wall},
        {{"--timestamp-delta"}, "", ResetLine::None, Stamps::SincePrevious},
        {{"--hex", "--echo"}, "", ResetLine::None, Stamps::Off, true, true},
        {{"--log", "board.log"}, "", ResetLine::None, Stamps::Off, false, false, "board.log"},
        {{"--log=my board.log", "--timestamp"}, "", ResetLine::None, Stamps::Wall, false, false, "my board.log"},
        {{"--reset", "none"}, "option '--reset' takes dtr or rts, not 'none'"},
        {{"--reset", "DTR"}, "option '--reset' takes dtr or rts, not 'DTR'"},
        {{"--reset"}, "option '--reset' needs a value"},
        {{"--log"}, "option '--log' needs a value"},
        {{"--log="}, "option '--log' needs a value"},
        {{"--timestamp=delta"}, "unknown option '--timestamp=delta'"},
        // Of the two ways to stamp lines, the one given last.
        {{"--timestamp-delta", "--timestamp"}, "", ResetLine::None, Stamps::Wall},
        {{"--timestamp", "--timestamp-delta"}, "", ResetLine::None, Stamps::SincePrevious},
        {{"--hex", "--", "--echo"}, "unexpected argument '--echo'"},
    };
    for (const Case& c : cases) {
        // The first row has no arguments, and front() on an empty vector is undefined.
        SCOPED_TRACE(c.args.empty() ? "(none)" : c.args.front());
        const auto parsed = terminal::ParseTermOptions(c.args);
        if (!c.problem.empty()) {
            ASSERT_TRUE(std::holds_alternative<std::string>(parsed));
            EXPECT_EQ(std::get<std::string>(parsed), c.problem);
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<terminal::TermOptions>(parsed)) << std::get<std::string>(parsed);
        const auto& options = std::get<terminal::TermOptions>(parsed);
        EXPECT_EQ(options.reset, c.reset);
        EXPECT_EQ(options.stamps, c.stamps);
        EXPECT_EQ(options.hex, c.hex);
        EXPECT_EQ(options.echo, c.echo);
        EXPECT_EQ(options.log, c.log);
    }
}

TEST(LineShownTest, HexAndTimes) {
    // The explicit length of 6 keeps the text from ending at the embedded zero byte.
    EXPECT_EQ(terminal::HexText(std::string("U-\x1b\0\xff\r", 6)), "55 2d 1b 00 ff 0d");
    EXPECT_EQ(terminal::HexText(""), "");
    EXPECT_EQ(terminal::WallStamp({0, 0, 0, 0}), "[00:00:00.000] ");
    EXPECT_EQ(terminal::WallStamp({23, 59, 7, 42}), "[23:59:07.042] ");
    EXPECT_EQ(terminal::DeltaStamp(0), "[+00:00:00.000] ");
    EXPECT_EQ(terminal::DeltaStamp(1250), "[+00:00:01.250] ");
    // 3661 seconds and 9 ms, 3661009 ms in all: one hour, one minute, one second and 009.
    EXPECT_EQ(terminal::DeltaStamp((3600 + 61) * 1000ULL + 9), "[+01:01:01.009] ");
    // The hours run on past 24 and past two digits rather than wrapping into days.
    EXPECT_EQ(terminal::DeltaStamp(123ULL * 3600 * 1000), "[+123:00:00.000] ");
}

// A file in a fresh folder, removed at the end.
class LogFolder {
public:
    LogFolder() {
        std::random_device random;
        path_ = std::filesystem::temp_directory_path() / ("orba-log-" + std::to_string(random()));
        std::filesystem::create_directory(path_);
    }
    ~LogFolder() { std::filesystem::remove_all(path_); }
    std::string File(const char* name) const { return (path_ / name).string(); }
    static std::string Read(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream all;
        all << in.rdbuf();
        return all.str();
    }

private:
    std::filesystem::path path_;
};

// The screen's lines and the log's are the same lines: times, hex, the
// tool's marked, an echoed line ended before the board's; only the
// progress line is the screen's alone. The board's bytes are made safe in
// the log even where the screen takes them as they are.
TEST(TermWriterTest, TimesHexEchoAndTheLogHoldTheScreensLines) {
    LogFolder folder;
    const std::string path = folder.File("board.log");
    // The temporary stream closes at the end of this statement, so the line is written out before
    // the log opens the file. It must still be there afterwards: the log appends.
    std::ofstream(path, std::ios::binary) << "an earlier run\n";
    std::ostringstream screen;
    {
        // The log is declared before the writer that is given a pointer to it, so it is destroyed
        // after the writer. The block ends both before the file is read.
        terminal::LogFile log(path);
        ASSERT_FALSE(log.OpenProblem());
        terminal::TermWriter writer(screen, screen, true, true);
        writer.SetLog(&log);
        writer.SetStamps(terminal::Stamps::Wall);
        // The first part is the wall clock, as hour, minute, second and millisecond; the second is
        // a millisecond count that the delta stamps subtract.
        writer.BoardLine("boot \x1b[2J", {{9, 5, 1, 7}, 1000});
        writer.SetStamps(terminal::Stamps::SincePrevious);
        // 1500 - 1000 gives 00.500, so a line shown with a wall stamp still counts as the previous
        // one.
        writer.BoardLine("one", {{9, 5, 1, 500}, 1500});
        writer.BoardLine("two", {{9, 5, 3, 0}, 3000});
        writer.Progress("sending 10%");
        writer.Echo("ls -\xC3\xA9");
        // The echo is still unended, so a newline goes out first. The delta is 4000 - 3000, as the
        // echo in between does not count as a board line.
        writer.BoardLine("three", {{9, 5, 4, 0}, 4000});
        writer.SetStamps(terminal::Stamps::Off);
        writer.SetHex(true);
        writer.BoardLine("U\r\x1b");
        // A carriage return in the echo ends a line, so x and y stand on two lines; the tool line
        // then ends y.
        writer.Echo("x\ry");
        writer.ToolLine("Hex view on");
        writer.SetHex(false);
        writer.BoardLine("plain");
    }
    const std::string lines =
        "[09:05:01.007] boot ^[[2J\n"
        "[+00:00:00.500] one\n"
        "[+00:00:01.500] two\n"
        "ls -\xC3\xA9\n"
        "[+00:00:01.000] three\n"
        "55 0d 1b\n"
        "x\n"
        "y\n"
        "[orba] Hex view on\n"
        "plain\n";
    EXPECT_EQ(LogFolder::Read(path), "an earlier run\n" + lines);
    std::string screenLines = screen.str();
    const std::string progress = "\r\x1b[K[orba] sending 10%\r\x1b[K";
    ASSERT_NE(screenLines.find(progress), std::string::npos) << screenLines;
    screenLines.erase(screenLines.find(progress), progress.size());
    EXPECT_EQ(screenLines, lines);

    std::ostringstream raw, tool;
    terminal::LogFile log(folder.File("raw.log"));
    terminal::TermWriter pipes(raw, tool, false, false);
    pipes.SetLog(&log);
    pipes.BoardLine("red \x1b[31m");
    EXPECT_EQ(raw.str(), "red \x1b[31m\n");
    // The log is still open here, so the line must have reached the file without waiting for the
    // log to close.
    EXPECT_EQ(LogFolder::Read(folder.File("raw.log")), "red ^[[31m\n");
}

// A full disk: told once, as a tool line on the screen, and the console
// goes on; a log that cannot be opened says why.
TEST(TermWriterTest, ALogThatCannotBeWrittenIsToldOnceAndTheLinesGoOn) {
    // On Linux /dev/full opens normally but fails every write with "No space left on device".
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    std::ostringstream screen;
    terminal::LogFile log("/dev/full");
    ASSERT_FALSE(log.OpenProblem());
    terminal::TermWriter writer(screen, screen, true, false);
    writer.SetLog(&log);
    writer.BoardLine("one");
    // The write of "one" has already failed and been reported right after that line; this one must
    // bring no second message.
    writer.BoardLine("two");
    writer.ToolLine("Capture on: ghc");
    EXPECT_EQ(screen.str(),
              "one\n"
              "[orba] Cannot write the log /dev/full: No space left on device; the console goes on without it\n"
              "two\n"
              "[orba] Capture on: ghc\n");

    LogFolder folder;
    const terminal::LogFile missing(folder.File("no/such/folder.log"));
    EXPECT_EQ(missing.OpenProblem(), "Cannot open the log " + folder.File("no/such/folder.log") +
                                         ": No such file or directory");
}

}  // namespace
