// Line pacing, the board's control input and its command line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <limits>

#include "tools/board_sim/ControlInput.h"
#include "tools/board_sim/Pacer.h"
#include "tools/board_sim/SimOptions.h"

namespace {

TEST(Pacer, UnpacedLetsEverythingThrough) {
    sim::Pacer pacer(0);
    EXPECT_FALSE(pacer.Paced());
    EXPECT_EQ(pacer.Available(0), std::numeric_limits<std::size_t>::max());
    pacer.Consume(1 << 20);
    // Without pacing there is nothing to wait for, so the answer is the time passed in.
    EXPECT_EQ(pacer.NextByteAt(5), 5u);
}

// Ten bits per byte, so 9600 bits/s carry 960 bytes in a second. The loop plays a taker that wakes
// each millisecond and takes all it is offered.
TEST(Pacer, CarriesTenBitsPerByteAtTheBaudRate) {
    struct Case {
        std::uint32_t baud;
        std::uint64_t milliseconds;
    };
    // Bytes that pass when taken as soon as allowed, over a span of time.
    for (const Case c : {Case{9600, 1000}, Case{57600, 2000}, Case{300, 3000}, Case{115200, 500}}) {
        sim::Pacer pacer(c.baud);
        std::uint64_t passed = 0;
        for (std::uint64_t t = 0; t <= c.milliseconds; ++t) {
            // Available() only tells how much may pass; Consume() books it. Without the second
            // call the same bytes would be offered again at the next step.
            const std::size_t n = pacer.Available(t);
            pacer.Consume(n);
            passed += n;
        }
        // For 115200 over 500 ms: 11520 x 500 / 1000 = 5760. The multiplication comes before the
        // division by 1000, so spans that are not whole seconds keep their part.
        const std::uint64_t expected = c.baud / 10 * c.milliseconds / 1000;
        // The first byte passes at once instead of after a byte time, so the count runs one ahead
        // of the plain rate; the tolerance of 2 covers that.
        EXPECT_NEAR(static_cast<double>(passed), static_cast<double>(expected), 2.0) << c.baud;
    }
}

TEST(Pacer, WaitsForTheNextByteAndCapsTheBurstAfterAQuietSpell) {
    sim::Pacer pacer(1000);  // 100 bytes/s: one byte every 10 ms
    EXPECT_EQ(pacer.Available(100), 1u);
    pacer.Consume(1);
    EXPECT_EQ(pacer.Available(100), 0u);
    // The next byte is due one byte time after the one taken at 100. The two checks below pin the
    // edge: nothing at 109, one byte at 110.
    EXPECT_EQ(pacer.NextByteAt(100), 110u);
    EXPECT_EQ(pacer.Available(109), 0u);
    EXPECT_EQ(pacer.Available(110), 1u);
    // An hour of silence does not save up an hour of bytes.
    EXPECT_LE(pacer.Available(3600000), 2u);
}

TEST(ControlInput, KeysAndLines) {
    using Kind = sim::ControlCommand::Kind;
    EXPECT_EQ(sim::KeyCommand('r').kind, Kind::Reset);
    EXPECT_EQ(sim::KeyCommand('R').kind, Kind::Reset);
    EXPECT_EQ(sim::KeyCommand('q').kind, Kind::Quit);
    // Byte 4 is what a terminal sends for Ctrl-D, so an end of input typed as a key quits too.
    EXPECT_EQ(sim::KeyCommand('\x04').kind, Kind::Quit);
    EXPECT_EQ(sim::KeyCommand('x').kind, Kind::Unknown);
    EXPECT_EQ(sim::KeyCommand('u').kind, Kind::Unplug);
    EXPECT_EQ(sim::KeyCommand('U').kind, Kind::Unplug);
    EXPECT_EQ(sim::KeyCommand('p').kind, Kind::Plug);
    EXPECT_EQ(sim::KeyCommand('P').kind, Kind::Plug);

    // One object serves the whole test, because it carries an unfinished line from one Feed() to
    // the next: "res" and "et" together give the reset.
    sim::CommandLines lines;
    EXPECT_TRUE(lines.Feed("res").empty()) << "half a line waits";
    // Six line ends but five commands: the empty line yields none, while "bogus" yields an
    // Unknown. The carriage return and the spaces around "say Flash rom" are dropped, and the
    // space inside the text stays.
    auto commands = lines.Feed("et\r\n\n  say Flash rom  \nsave\nbogus\nquit\n");
    ASSERT_EQ(commands.size(), 5u);
    EXPECT_EQ(commands[0].kind, Kind::Reset);
    EXPECT_EQ(commands[1].kind, Kind::Say);
    EXPECT_EQ(commands[1].text, "Flash rom");
    EXPECT_EQ(commands[2].kind, Kind::Save);
    EXPECT_EQ(commands[3].kind, Kind::Unknown);
    EXPECT_EQ(commands[4].kind, Kind::Quit);
    // An endless line is cut, not stored without bound.
    EXPECT_TRUE(lines.Feed(std::string(1 << 20, 'x')).empty());
    // The first newline ends the overlong line, which still counts as one command; the reset after
    // it shows that the reader has recovered.
    commands = lines.Feed("\nreset\n");
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[1].kind, Kind::Reset);

    // Words match whole: "replug" is not taken for "plug", and "unplugged" is Unknown although it
    // begins with "unplug".
    commands = lines.Feed("unplug\r\n plug \nreplug\nunplugged\n");
    ASSERT_EQ(commands.size(), 4u);
    EXPECT_EQ(commands[0].kind, Kind::Unplug);
    EXPECT_EQ(commands[1].kind, Kind::Plug);
    EXPECT_EQ(commands[2].kind, Kind::Replug);
    EXPECT_EQ(commands[3].kind, Kind::Unknown);
}

// Holds the options when the command line is good, or else the text of the complaint. Taking the
// arguments by value lets the tests pass a braced list.
std::variant<sim::SimOptions, std::string> Parse(std::vector<std::string> args) {
    return sim::ParseSimOptions(args);
}

TEST(SimOptions, ParsesTheCommandLine) {
    const auto parsed = Parse({"--com", "3", "--print-path", "--config-home", "/tmp/x", "--summary", "s.txt",
                               "--flash-out", "f.bin", "--reset-at-start", "--say", "now:Flash rom go",
                               "--erase-fails", "4", "--error-address", "--silent", "--stop-reading-after", "0x100",
                               "--baud", "57600", "--record-timeout", "250", "--reply-delay", "0", "--quiet",
                               "--unplug-after", "0x40", "--replug-after", "300"});
    // The streamed std::get runs only if the assertion fails, when the variant does hold the
    // message. On success it would throw, so it must not be moved out of the assertion.
    ASSERT_TRUE(std::holds_alternative<sim::SimOptions>(parsed)) << std::get<std::string>(parsed);
    const auto& o = std::get<sim::SimOptions>(parsed);
    // An explicit --com wins over --print-path; given alone, --print-path maps no port.
    EXPECT_EQ(o.ComToMap(), 3);
    EXPECT_TRUE(o.printPath);
    EXPECT_EQ(o.configHome, "/tmp/x");
    EXPECT_EQ(o.summaryFile, "s.txt");
    EXPECT_EQ(o.flashOutFile, "f.bin");
    EXPECT_TRUE(o.resetAtStart);
    ASSERT_EQ(o.monitor.extraLines.size(), 1u);
    EXPECT_EQ(o.monitor.extraLines[0].first, sim::MonitorEvent::Now);
    EXPECT_EQ(o.monitor.extraLines[0].second, "Flash rom go");
    EXPECT_EQ(o.monitor.eraseFailures, 4);
    EXPECT_TRUE(o.monitor.errorAddress);
    EXPECT_TRUE(o.monitor.silent);
    // Numbers may be hexadecimal: 0x100 is 256, and 0x40 for --unplug-after below is 64.
    EXPECT_EQ(o.stopReadingAfter, 256u);
    EXPECT_EQ(o.baud, 57600u);
    EXPECT_EQ(o.monitor.recordTimeoutMs, 250u);
    EXPECT_EQ(o.monitor.replyDelayMs, 0u);
    EXPECT_TRUE(o.quiet);
    EXPECT_EQ(o.unplugAfter, 64u);
    EXPECT_EQ(o.replugAfterMs, 300u);
}

TEST(SimOptions, UnplugsOnlyWhenAsked) {
    const auto plain = std::get<sim::SimOptions>(Parse({}));
    EXPECT_FALSE(plain.unplugAfter);
    EXPECT_FALSE(plain.replugAfterMs);
    const auto unplug = std::get<sim::SimOptions>(Parse({"--unplug-after", "0"}));
    // Zero is a real setting here and differs from an absent option, so callers must test whether
    // a value is present, not whether it is nonzero.
    EXPECT_EQ(unplug.unplugAfter, 0u) << "0: right after the L";
    EXPECT_FALSE(unplug.replugAfterMs) << "stays unplugged until told";
}

TEST(SimOptions, MapsAsCom1UnlessOnlyThePathIsWanted) {
    EXPECT_EQ(std::get<sim::SimOptions>(Parse({})).ComToMap(), 1);
    EXPECT_EQ(std::get<sim::SimOptions>(Parse({"--print-path"})).ComToMap(), std::nullopt);
    EXPECT_EQ(std::get<sim::SimOptions>(Parse({"--com", "2"})).ComToMap(), 2);
}

TEST(SimOptions, RefusesBadValues) {
    // Each row should fail for one reason. The row with 3600001 also gives --unplug-after, so that
    // the size of the delay is what gets refused and not the missing partner.
    const std::vector<std::vector<std::string>> wrong = {
        {"--com", "0"},         {"--com", "257"},           {"--com"},
        {"--baud", "fast"},     {"--say", "nocolon"},       {"--say", "later:text"},
        {"--script", "/nonexistent/script"}, {"--frobnicate", "1"},
        {"--unplug-after", "-1"}, {"--unplug-after"}, {"--replug-after", "3600001", "--unplug-after", "1"},
        {"--replug-after", "100"},  // only after an automatic unplug
    };
    for (const auto& args : wrong) EXPECT_TRUE(std::holds_alternative<std::string>(Parse(args))) << args[0];
}

// --say and --script add lines in the order they are given.
TEST(SimOptions, SaidAndScriptedLinesKeepTheirOrder) {
    // Of this process alone: another run of the suite may be beside it.
    const std::string script = ::testing::TempDir() + "sim-options-script-" + std::to_string(getpid());
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the parser opens it.
    std::ofstream(script) << "okay:from the script\n";
    const auto parsed = Parse({"--say", "reset:first", "--script", script, "--say=now:last"});
    // Removed before the assertions, since a failing ASSERT leaves the test at once and would
    // leave the file behind.
    std::remove(script.c_str());
    ASSERT_TRUE(std::holds_alternative<sim::SimOptions>(parsed)) << std::get<std::string>(parsed);
    const auto& lines = std::get<sim::SimOptions>(parsed).monitor.extraLines;
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], std::make_pair(sim::MonitorEvent::Reset, std::string("first")));
    EXPECT_EQ(lines[1], std::make_pair(sim::MonitorEvent::Okay, std::string("from the script")));
    EXPECT_EQ(lines[2], std::make_pair(sim::MonitorEvent::Now, std::string("last")));
}

// ParseScript() appends to the options it is given and returns a problem only when a line is
// wrong. Comment lines and empty lines add nothing, and a trailing carriage return is not part of
// the text.
TEST(SimOptions, ScriptLinesAreEventsWithText) {
    sim::MonitorOptions monitor;
    EXPECT_FALSE(sim::ParseScript("# comment\r\n\nreset:Flash rom here\r\ncomplete:done\n", monitor).has_value());
    ASSERT_EQ(monitor.extraLines.size(), 2u);
    EXPECT_EQ(monitor.extraLines[0], std::make_pair(sim::MonitorEvent::Reset, std::string("Flash rom here")));
    EXPECT_EQ(monitor.extraLines[1], std::make_pair(sim::MonitorEvent::Complete, std::string("done")));
    const auto problem = sim::ParseScript("okay:fine\nbogus:line\n", monitor);
    ASSERT_TRUE(problem.has_value());
    EXPECT_NE(problem->find("line 2"), std::string::npos);
}

}  // namespace
