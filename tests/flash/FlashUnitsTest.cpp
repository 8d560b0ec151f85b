// orba-flash's pieces without a process: the command line, the views of one
// board and of a station, with the time passed in.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <sstream>

#include "flash/ExitStatus.h"
#include "flash/FlashOptions.h"
#include "flash/RunView.h"
#include "flash/PortsFile.h"
#include "flash/Station.h"
#include "flash/StationScreen.h"
#ifndef _WIN32
#include "platform/PortNames.h"
#include "platform/linux/DeviceMap.h"
#endif

namespace {

using flash::FlashOptions;
using flash::ParseFlashOptions;

// A refused command line is reported as a test failure and then answered with default options, so
// the caller's own checks still run. ADD_FAILURE fits here because the ASSERT macros need a
// function that returns void.
FlashOptions Parsed(const std::vector<std::string>& args) {
    const auto result = ParseFlashOptions(args);
    if (const auto* problem = std::get_if<std::string>(&result)) ADD_FAILURE() << *problem;
    return std::holds_alternative<FlashOptions>(result) ? std::get<FlashOptions>(result) : FlashOptions{};
}

TEST(FlashOptions, DefaultsAreTheWindowsPortAndImage) {
    const FlashOptions options = Parsed({});
    EXPECT_EQ(options.port, "COM1");
    EXPECT_EQ(options.image, "os.hex.tmp");
    EXPECT_EQ(options.reset, flash::ResetLine::None);
    EXPECT_EQ(options.timeout, std::chrono::seconds(300));
    EXPECT_EQ(options.until, flash::Until::Programmed);
    // An optional file name: empty until --json names a file, so this checks that none was given,
    // not that a flag is off.
    EXPECT_FALSE(options.json);
    EXPECT_FALSE(options.quiet);
}

TEST(FlashOptions, BothSpellingsOfAValue) {
    // Covers both --name=value and a value in the next argument. The arguments are already split,
    // so "a b.hex" stays one value despite its space.
    const FlashOptions options = Parsed({"--port=/dev/ttyUSB1", "--image", "a b.hex", "--reset=rts", "--timeout",
                                         "12", "--json=out.json", "--until", "transfer", "--quiet"});
    EXPECT_EQ(options.port, "/dev/ttyUSB1");
    EXPECT_EQ(options.image, "a b.hex");
    EXPECT_EQ(options.reset, flash::ResetLine::Rts);
    EXPECT_EQ(options.timeout, std::chrono::seconds(12));
    EXPECT_EQ(options.json, "out.json");
    EXPECT_EQ(options.until, flash::Until::Transfer);
    EXPECT_TRUE(options.quiet);
}

TEST(FlashOptions, ListTakesJsonWithOrWithoutAFile) {
    const FlashOptions toStdout = Parsed({"--list", "--json"});
    EXPECT_TRUE(toStdout.list);
    EXPECT_TRUE(toStdout.jsonToStdout);
    EXPECT_FALSE(toStdout.json);
    // With --json first, the parser must not take --list as its file name, and it can accept the
    // missing name only after it has seen --list. Without --list a bare --json is refused, as
    // RefusesWhatItCannotUse checks.
    const FlashOptions first = Parsed({"--json", "--list"});
    EXPECT_TRUE(first.list && first.jsonToStdout);
    const FlashOptions toFile = Parsed({"--list", "--json", "ports.json"});
    EXPECT_FALSE(toFile.jsonToStdout);
    EXPECT_EQ(toFile.json, "ports.json");
}

TEST(FlashOptions, MonitorForImpliesMonitor) {
    EXPECT_FALSE(Parsed({}).monitor);
    const FlashOptions plain = Parsed({"--monitor"});
    EXPECT_TRUE(plain.monitor);
    // Empty when no duration was given, which keeps a plain --monitor distinct from a timed one.
    EXPECT_FALSE(plain.monitorFor);
    const FlashOptions timed = Parsed({"--monitor-for=3"});
    EXPECT_TRUE(timed.monitor);
    EXPECT_EQ(timed.monitorFor, std::chrono::seconds(3));
}

TEST(FlashOptions, RefusesWhatItCannotUse) {
    // The rows cover missing and empty values, a sign or a unit in a number, a wrong case ("DTR"
    // where "dtr" is meant), a value given to a plain flag, and stray arguments. 86401 is one
    // second over a day (24 * 60 * 60 = 86400).
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--port"}, {"--port="}, {"--timeout", "-5"}, {"--timeout", "12s"}, {"--timeout", "86401"},
             {"--reset", "DTR"}, {"--until", "never"}, {"--quiet=yes"}, {"image.hex"}, {"-p", "COM1"},
             {"--", "extra"}, {"--json"}, {"--json", "--quiet"}, {"--list=yes"}, {"--monitor=yes"}, {"--monitor-for"},
             {"--monitor-for", "0"}, {"--monitor-for", "3s"}}) {
        // Called directly and not through Parsed, which would turn the expected refusal into a
        // test failure.
        const auto result = ParseFlashOptions(args);
        EXPECT_TRUE(std::holds_alternative<std::string>(result)) << args.front();
    }
}

TEST(FlashOptions, EveryPortGivenIsABoard) {
    const FlashOptions options = Parsed({"--port", "COM1", "--port=COM2", "--ports", "station.ports"});
    // Repeated --port options add up, in the order given and in either spelling. The ports file is
    // kept here by name alone: the test creates no such file, and reading it is left to
    // ReadPortsFile.
    EXPECT_EQ(options.ports, (std::vector<std::string>{"COM1", "COM2"}));
    EXPECT_EQ(options.portsFile, "station.ports");
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--port", "COM1", "--port", "COM2", "--monitor"}, {"--ports", "a", "--ports", "b"}, {"--ports"}}) {
        EXPECT_TRUE(std::holds_alternative<std::string>(ParseFlashOptions(args))) << args.back();
    }
}

// Each --port takes one port: a second word is an argument of its own.
TEST(FlashOptions, EachPortTakesOnePort) {
    const auto result = ParseFlashOptions({"--port", "COM1", "COM2"});
    ASSERT_TRUE(std::holds_alternative<std::string>(result));
    EXPECT_EQ(std::get<std::string>(result), "unexpected argument 'COM2'");
    // A repeated --reset replaces the earlier value, unlike --port, which collects them.
    EXPECT_EQ(Parsed({"--reset", "rts", "--reset=none"}).reset, flash::ResetLine::None) << "none, given last";
}

TEST(FlashOptions, TheHelpListsEveryExitStatusOnce) {
    const std::string usage = flash::FlashUsage();
    std::set<int> numbers;
    for (const auto& info : flash::kExitStatuses) {
        // The spaces around the number matter: a bare search for 3 would also be satisfied by the
        // 3 inside 130.
        EXPECT_NE(usage.find("  " + std::to_string(info.status) + " "), std::string::npos) << info.name;
        numbers.insert(info.status);
    }
    // The set drops duplicates, so equal sizes mean that no two entries share a status.
    EXPECT_EQ(numbers.size(), flash::kExitStatuses.size()) << "distinct statuses";
}

// A station's one answer: its status and its table.
TEST(Station, TheStatusIsZeroOnlyWhenEveryBoardWasFlashed) {
    auto board = [](flash::ExitStatus status) {
        flash::RunReport report;
        report.status = status;
        return report;
    };
    // One failure beside a flashed board gives kSomeFailed, and so do two different failures: the
    // station does not pass on a board's own status. An interrupted board makes the whole station
    // interrupted, even beside a flashed one.
    const struct {
        std::vector<flash::ExitStatus> boards;
        flash::ExitStatus status;
    } rows[] = {
        {{flash::kFlashed, flash::kFlashed}, flash::kFlashed},
        {{flash::kFlashed, flash::kCannotErase}, flash::kSomeFailed},
        {{flash::kPortFailed, flash::kTimedOut}, flash::kSomeFailed},
        {{flash::kFlashed, flash::kInterrupted}, flash::kInterrupted},
    };
    for (const auto& r : rows) {
        std::vector<flash::RunReport> reports;
        for (flash::ExitStatus status : r.boards) reports.push_back(board(status));
        EXPECT_EQ(flash::StationStatus(reports), r.status);
    }
}

TEST(Station, TheTableGivesPortOutcomeBytesTimeAndReason) {
    // The status is left at its default, which the table must print as flashed. Likewise b leaves
    // bytesSent alone and gets 0.
    flash::RunReport a;
    a.port = "/dev/pts/12";
    a.bytesSent = 29388;
    a.endMs = 6123;
    flash::RunReport b;
    b.port = "COM2";
    b.status = flash::kCannotErase;
    b.message = "Can not erase!";
    b.endMs = 2140;
    // Columns are as wide as their longest cell plus two spaces: "/dev/pts/12" has 11 characters,
    // so OUTCOME starts after 13. Bytes are aligned right, times are rounded to tenths (6123 ms
    // gives 6.1 s), and a row without a reason ends at its time with no trailing spaces.
    EXPECT_EQ(flash::OutcomeTable({a, b}),
              "PORT         OUTCOME       BYTES   TIME  REASON\n"
              "/dev/pts/12  flashed       29388  6.1 s\n"
              "COM2         cannot-erase      0  2.1 s  Can not erase!\n");
}

// Without a terminal: every line after its port. On one: a line per board
// redrawn in place, the console lines above the block.
TEST(StationScreen, PlainLinesNameTheirPortAndATerminalKeepsOneLineABoard) {
    std::ostringstream out, err;
    {
        flash::StationScreen screen(flash::StationScreen::Mode::Plain, {"COM1", "COM2"}, out, false, err);
        screen.Board(1).ConsoleLine("vmfltot");
        screen.Board(0).Message("armed: reset the board");
        screen.Board(0).TransferStart(100, 0);
        // 100 bytes in 1000 ms is 100 bytes/s, or 0.098 KiB/s, shown as 0.1. The line at 0 % has
        // no speed, as no time has passed by then.
        screen.Board(0).TransferEnd(100, 1000);
        // Leaves no trace in plain mode: neither expected text below holds a line for it.
        screen.Outcome(0, "flashed");
        screen.Close();
    }
    EXPECT_EQ(out.str(), "COM2: vmfltot\n");
    EXPECT_EQ(err.str(),
              "orba-flash: COM1: armed: reset the board\n"
              "orba-flash: COM1:   0%  0/100 bytes\n"
              "orba-flash: COM1: 100%  100/100 bytes  0.1 KiB/s  0:00 left\n");

    std::ostringstream tout, terr;
    // A width of 40 leaves 39 characters for a line: 7 for the padded name ("COM10" plus two
    // spaces) and 32 for the text. That cuts "0/200 bytes" to "0/2". A line that wrapped would
    // take two rows and upset the count of rows to move up for the next redraw.
    flash::StationScreen screen(flash::StationScreen::Mode::Terminal, {"COM1", "COM10"}, tout, true, terr, 40);
    screen.Board(0).State("Erase start !");
    screen.Board(1).ConsoleLine("hello");
    screen.Board(1).TransferStart(200, 0);
    screen.Outcome(0, "cannot-erase: Can not erase! and a reason too long for the line");
    screen.Close();
    EXPECT_EQ(tout.str(), "COM10: hello\n");
    // A redraw begins with ESC[2F, up two lines for the two boards, and ESC[J, clear to the end of
    // the screen. Those are 4 + 3 bytes, the 7 skipped below to reach the lines themselves. With
    // another number of boards the 2 changes too.
    const std::string text = terr.str();
    // The last drawing of the block: every board's line, cut to the width.
    const std::string last = text.substr(text.rfind("\x1b[2F\x1b[J") + 7);
    EXPECT_EQ(last,
              "COM1   cannot-erase: Can not erase! and\x1b[K\n"
              "COM10  [--------------------]   0%  0/2\x1b[K\n");
    // Searched for in the whole output, because the outcome has replaced this state by the last
    // drawing.
    EXPECT_NE(text.find("COM1   Erase start !\x1b[K\n"), std::string::npos) << text;
}

// A board's bytes never drive the user's terminal: its console lines are
// shown there as text, on one board's stream and on a station's screen
// alike; into a pipe or a file they go exactly as received.
TEST(BoardLines, OnATerminalAreTextAndElsewhereAsReceived) {
    // Holds a cursor movement, a title change ended by BEL, and the one-byte control 0x9b both raw
    // and encoded as UTF-8. The literal is split after \x9b because a hex escape takes in every
    // hex digit that follows: "\x9b1" would be read as one number.
    const std::string hostile = "moved \x1b[2A up \x1b]0;title\x07 \x9b" "1J \xc2\x9b" "2J end";
    auto inert = [](const std::string& text) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            // Where char is signed, 0x9b would be negative: it would pass for a byte below 0x20
            // and fail the range check from 0x80 up.
            const auto byte = static_cast<unsigned char>(text[i]);
            if ((byte < 0x20 && byte != '\n') || byte == 0x7f) return false;
            // A C1 control raw, or encoded as UTF-8 (0xC2 0x80 to 0x9F).
            if (byte >= 0x80 && byte <= 0x9f && (i == 0 || static_cast<unsigned char>(text[i - 1]) != 0xc2))
                return false;
            // The check above lets 0x9b pass after 0xc2, so the encoded form is caught here, at
            // its first byte: 0xc2 followed by 0x9b is refused.
            if (byte == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9f) return false;
        }
        return true;
    };
    // The flag describes stdout alone. The station's block goes to err in terminal mode on both
    // passes, so err must be inert each time.
    for (const bool terminal : {true, false}) {
        SCOPED_TRACE(terminal ? "a terminal" : "a pipe");
        std::ostringstream out, err;
        {
            flash::StreamView view(false, out, terminal, err);
            view.ConsoleLine(hostile);
        }
        {
            flash::StationScreen screen(flash::StationScreen::Mode::Terminal, {"COM1"}, out, terminal, err, 80);
            screen.Board(0).ConsoleLine(hostile);
            // Puts the same text into the block on err, where ConsoleLine puts it on out.
            screen.Board(0).State(hostile);
            screen.Close();
        }
        if (terminal) {
            EXPECT_TRUE(inert(out.str())) << out.str();
            // Checks that the text is still readable: ESC is shown as the two characters ^[ and
            // what follows it is kept, not dropped.
            EXPECT_NE(out.str().find("moved ^[[2A up"), std::string::npos) << out.str();
        } else {
            // The first line comes from StreamView, which adds no port name, the second from
            // StationScreen, which does. Apart from that name and the newline the bytes are
            // unchanged.
            EXPECT_EQ(out.str(), hostile + "\nCOM1: " + hostile + "\n");
        }
        // The station's own block is a terminal's whatever stdout is: the
        // board's text in it is shown, never obeyed.
        std::string block = err.str();
        // The screen's own sequences are taken out first, so that a control byte still left must
        // come from the board's text. The block has one line, hence ESC[1F. The test text contains
        // none of these three, so nothing of it is removed along with them.
        for (const char* own : {"\x1b[K", "\x1b[J", "\x1b[1F"}) {
            for (std::size_t at; (at = block.find(own)) != std::string::npos;) block.erase(at, std::string(own).size());
        }
        EXPECT_TRUE(inert(block)) << block;
    }
}

}  // namespace

// Windows names its ports itself: tests/windows/PortNamesTest.cpp.
#ifndef _WIN32
namespace {

// A --ports file: one port a line, what is left out, and what makes it
// refused, the line named.
TEST(PortsFile, OnePortALineAndTheLineNamedWhenRefused) {
    const struct {
        const char* text;
        std::vector<std::string> ports;  // with their lines: "PORT@LINE"
        std::string refused;
    } rows[] = {
        {"COM1\nCOM2\n", {"COM1@1", "COM2@2"}, ""},
        {"# bench A\r\n\r\n  /dev/ttyUSB0 \t\r\nCOM4", {"/dev/ttyUSB0@3", "COM4@4"}, ""},
        {"", {}, "st.ports: names no port"},
        {"# nothing\n\n   \n", {}, "st.ports: names no port"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        const auto parsed = flash::ParsePortsText(r.text, "st.ports");
        if (!r.refused.empty()) {
            ASSERT_TRUE(std::holds_alternative<std::string>(parsed));
            EXPECT_EQ(std::get<std::string>(parsed), r.refused);
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<std::vector<flash::NamedPort>>(parsed));
        std::vector<std::string> got;
        // The field where reads like "st.ports:3", so the part after the last colon is the line
        // number.
        for (const flash::NamedPort& port : std::get<std::vector<flash::NamedPort>>(parsed))
            got.push_back(port.port + "@" + port.where.substr(port.where.rfind(':') + 1));
        EXPECT_EQ(got, r.ports);
    }
    const auto unreadable = flash::ReadPortsFile("/nonexistent/st.ports");
    ASSERT_TRUE(std::holds_alternative<std::string>(unreadable));
    EXPECT_EQ(std::get<std::string>(unreadable).find("/nonexistent/st.ports: cannot be read"), 0u);
    // A folder exists, and on Linux opening one for reading can succeed, with the error coming at
    // the first read. It must be refused and not taken for an empty file.
    const auto folder = flash::ReadPortsFile("/tmp");
    ASSERT_TRUE(std::holds_alternative<std::string>(folder));
}

// Before any port is opened: each names a port, none twice, whether by the
// same name or by a COMn and the device its map entry leads to.
TEST(PortsFile, APortNamedTwiceOrNamingNoPortIsRefusedWithWhereItWasNamed) {
    // The process id keeps test processes running at the same time out of each other's folders.
    // The folder is removed first in case an earlier process with the same id left one behind.
    const std::filesystem::path home =
        std::filesystem::temp_directory_path() / ("orba-flash-ports-test-" + std::to_string(::getpid()));
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home / "orba-monitor" / "devices");
    ::setenv("XDG_CONFIG_HOME", home.c_str(), 1);
    // The map is a folder of symbolic links with lower-case names. /dev/null serves as the device
    // because it exists on any Linux machine.
    std::filesystem::create_symlink("/dev/null", home / "orba-monitor" / "devices" / "com3");
    using Named = std::vector<flash::NamedPort>;
    // The later mention is the one refused, and the message points back to the earlier one. Ports
    // are compared by device: COM3 leads to /dev/null here, so the two clash, and the message adds
    // "as /dev/null" because the earlier spelling differs.
    const struct {
        Named named;
        std::string refused;  // empty: accepted
    } rows[] = {
        {{{"COM3", "--port"}, {"/dev/ttyUSB0", "st.ports:1"}, {"rfc2217://farm:7001", "st.ports:2"}}, ""},
        {{{"COM3", "--port"}, {"COM3", "st.ports:4"}}, "st.ports:4: COM3 is named twice (also by --port)"},
        {{{"/dev/ttyUSB0", "st.ports:1"}, {"/dev/ttyUSB0", "--port"}}, "/dev/ttyUSB0 is named twice (also at st.ports:1)"},
        {{{"/dev/null", "st.ports:2"}, {"COM3", "st.ports:5"}}, "st.ports:5: COM3 is named twice (also at st.ports:2, as /dev/null)"},
        {{{"COM1", "--port"}, {"COM0", "st.ports:3"}}, "st.ports:3: " + platform::NamesNoPort("COM0")},
        {{{"COM1", "--port"}, {"auto", "--port"}}, "--port auto names one port, not one of several"},
    };
    for (const auto& r : rows) {
        const auto checked = flash::CheckPorts(r.named);
        if (r.refused.empty()) {
            EXPECT_TRUE(std::holds_alternative<std::vector<std::string>>(checked));
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<std::string>(checked)) << r.refused;
        EXPECT_EQ(std::get<std::string>(checked), r.refused);
    }
    std::filesystem::remove_all(home);
}

// --port: COMn names what the map says now, a path itself; the override
// holds for this process only, the map on disk untouched, until ended.
TEST(PortArgument, NamesADeviceAndOverridesComOneUntilEnded) {
    const std::filesystem::path home = std::filesystem::temp_directory_path() / ("orba-flash-port-test-" + std::to_string(::getpid()));
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home / "orba-monitor" / "devices");
    ::setenv("XDG_CONFIG_HOME", home.c_str(), 1);
    std::filesystem::create_symlink("/dev/null", home / "orba-monitor" / "devices" / "com3");

    // The answer is the map's link itself, not the /dev/null it leads to.
    EXPECT_EQ(platform::PortDevice("COM3"), home / "orba-monitor" / "devices" / "com3");
    // COM2 has no entry in this map, so it falls back to the serial device numbered one lower, as
    // COM1 does to /dev/ttyS0 below.
    EXPECT_EQ(platform::PortDevice("COM2"), std::filesystem::path("/dev/ttyS1"));
    EXPECT_EQ(platform::PortDevice("/dev/ttyUSB0"), std::filesystem::path("/dev/ttyUSB0"));
    // A bare name that is not a COMn is a path relative to the current folder, not to /dev.
    EXPECT_EQ(platform::PortDevice("ttyUSB0"), std::filesystem::current_path() / "ttyUSB0");
    EXPECT_FALSE(platform::PortDevice(""));
    EXPECT_FALSE(platform::PortDevice("COM0"));
    EXPECT_FALSE(platform::PortDevice("COM257"));

    platform::OverrideDevice(1, std::filesystem::path("/dev/ttyUSB7"));
    EXPECT_EQ(platform::ResolveDeviceName("\\\\.\\COM1"), std::filesystem::path("/dev/ttyUSB7"));
    EXPECT_EQ(platform::ResolveDeviceName("\\\\.\\COM2"), std::filesystem::path("/dev/ttyS1")) << "COM1 only";
    // symlink_status looks at the entry itself. A plain exists would follow a link, and one
    // leading to an absent /dev/ttyUSB7 would look like no entry at all.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(platform::DeviceMapEntry(1))))
        << "the map untouched";
    // The override is state of the whole process, so it has to be ended here or later tests would
    // still find COM1 on /dev/ttyUSB7.
    platform::OverrideDevice(1, std::nullopt);
    EXPECT_EQ(platform::ResolveDeviceName("\\\\.\\COM1"), std::filesystem::path("/dev/ttyS0"));
    std::filesystem::remove_all(home);
}

}  // namespace
#endif
