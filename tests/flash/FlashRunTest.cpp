// orba-flash over the simulated board, beyond the outcomes: the progress on
// a terminal and in a log, the --json report, an interruption mid-image,
// two boards at once, and the conventions of its command line.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include "tests/flash/FlasherFixture.h"

namespace {

using namespace flashtest;

QJsonObject ReadJson(const fs::path& path) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(ReadWholeFile(path))).object();
}

std::vector<std::string> LinesWith(const std::string& text, const std::string& part) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (line.find(part) != std::string::npos) lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// In a log (stderr not a terminal): a plain line at every tenth, 0 % to
// 100 %, each on a line of its own; the board's console on stdout; the
// report with every phase and the speed.
TEST_F(FlasherTest, ALogGetsAPlainLineEveryTenthAndTheReportEveryPhase) {
    auto bench = StartBoard("board");
    const Image image = MakeImage({"--type", "1", "--size", "16K", "--record-bytes", "32"});
    Flasher flasher(Work());
    ASSERT_TRUE(flasher.Start({"--port", bench->device, "--json", "report.json"}));
    ASSERT_TRUE(flasher.WaitForStderr("armed"));
    ASSERT_TRUE(bench->board.Reset());
    ASSERT_EQ(flasher.Wait(), 0) << flasher.Stderr();

    const std::string err = flasher.Stderr();
    EXPECT_EQ(err.find('\r'), std::string::npos) << "no rewriting in a log";
    std::vector<std::string> progress = LinesWith(err, " bytes");
    ASSERT_EQ(progress.size(), 11u) << err;
    for (int tenth = 0; tenth <= 10; ++tenth) {
        const QString line = QString::fromStdString(progress[static_cast<std::size_t>(tenth)]);
        const auto match = QRegularExpression(QStringLiteral("^orba-flash: +(\\d+)%  (\\d+)/(\\d+) bytes")).match(line);
        ASSERT_TRUE(match.hasMatch()) << line.toStdString();
        EXPECT_EQ(match.captured(1).toInt() / 10, tenth) << line.toStdString();
    }
    EXPECT_NE(flasher.Stdout().find("vmfltot"), std::string::npos) << "the board's console on stdout";
    EXPECT_EQ(flasher.Stdout().find("orba-flash:"), std::string::npos) << "nothing of the flasher's own on stdout";

    const QJsonObject json = ReadJson(Work() / "report.json");
    EXPECT_EQ(json["outcome"].toString(), QStringLiteral("flashed"));
    EXPECT_EQ(ReportSchemaFaults(Work() / "report.json"), "");
    EXPECT_EQ(json["port"].toString().toStdString(), bench->device);
    EXPECT_EQ(json["transfers"].toInt(), 1);
    EXPECT_EQ(json["bytes_sent"].toInteger(), json["image"]["bytes"].toInteger());
    const QJsonObject phases = json["phases_ms"].toObject();
    for (const char* phase : {"check", "open", "wait", "transfer", "completion", "total"})
        EXPECT_TRUE(phases[QLatin1String(phase)].isDouble()) << phase;
    EXPECT_GT(json["speed_bytes_per_s"].toDouble(), 0.0);
    ASSERT_EQ(bench->board.Quit(), 0);
    EXPECT_TRUE(bench->board.FlashImage() == image.data);
}

// On a terminal: one line that rewrites itself and ends at 100 %.
TEST_F(FlasherTest, ATerminalGetsOneSelfUpdatingLine) {
    auto bench = StartBoard("board");
    MakeImage({"--type", "1", "--size", "4K", "--record-bytes", "32"});
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const std::string slave = ::ptsname(master);

    Flasher flasher(Work());
    flasher.StderrTo(slave);
    ASSERT_TRUE(flasher.Start({"--port", bench->device}));
    std::string screen;
    auto drain = [&] {
        char buffer[4096];
        ssize_t got;
        while ((got = ::read(master, buffer, sizeof buffer)) > 0) screen.append(buffer, static_cast<std::size_t>(got));
    };
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    ASSERT_TRUE(flasher.WaitUntil([&] {
        drain();
        return screen.find("armed") != std::string::npos;
    }));
    ASSERT_TRUE(bench->board.Reset());
    ASSERT_EQ(flasher.Wait(std::chrono::milliseconds(120000), drain), 0) << screen;
    drain();
    ::close(master);

    const std::size_t first = screen.find("\rorba-flash:   0%");
    ASSERT_NE(first, std::string::npos) << screen;
    const std::size_t last = screen.find("\rorba-flash: 100%");
    ASSERT_NE(last, std::string::npos) << screen;
    EXPECT_EQ(screen.find('\n', first), screen.find("\x1b[K\r\n", last) + 4) << "one line until 100 %";
    ASSERT_EQ(bench->board.Quit(), 0);
}

class Interrupted : public FlasherTest, public ::testing::WithParamInterface<int> {};

// Mid-image, the signal ends the run at once with the interrupted status:
// the port and its lock are free for the next program straight away.
// The signal goes as the image starts, while the line still has room: once
// the paced board's line is full, a board process kept off the processors
// for the send time-out by a loaded machine would end the run first with a
// transfer error, as a board that stops reading does.
TEST_P(Interrupted, MidImageReleasesThePortAndItsLock) {
    auto bench = StartBoard("board", {"--baud", "57600"});
    MakeImage({"--type", "3", "--size", "256K", "--record-bytes", "32"});
    Flasher flasher(Work());
    ASSERT_TRUE(flasher.Start({"--port", bench->device, "--json", "report.json"}));
    ASSERT_TRUE(flasher.WaitForStderr("armed"));
    ASSERT_TRUE(bench->board.Reset());
    ASSERT_TRUE(flasher.WaitForStderr("  0%")) << flasher.Stderr();  // the first image byte has gone
    flasher.Signal(GetParam());
    // Far less than the rest of the image at 57600 baud (about 50 s).
    ASSERT_EQ(flasher.Wait(std::chrono::milliseconds(15000)), 130) << flasher.Stderr();
    EXPECT_NE(flasher.Stderr().find("interrupted"), std::string::npos);
    EXPECT_EQ(ReadJson(Work() / "report.json")["outcome"].toString(), QStringLiteral("interrupted"));

    std::string lockName = bench->device.substr(std::string("/dev/").size());
    std::replace(lockName.begin(), lockName.end(), '/', '_');
    EXPECT_FALSE(fs::exists(fs::path("/run/lock") / ("LCK.." + lockName))) << "the UUCP lock is gone";
    // The next program opens the port at once (and meets a board that is
    // not prompting: a time-out, not a refusal).
    Flasher next(Work());
    ASSERT_TRUE(next.Start({"--port", bench->device, "--timeout", "1", "--quiet"}));
    EXPECT_EQ(next.Wait(), 8) << next.Stderr();
    ASSERT_EQ(bench->board.Quit(), 0);
    EXPECT_EQ(bench->board.Summary()["end_records"], "0") << "the image was cut short";
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupted, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& info) { return info.param == SIGINT ? "SIGINT" : "SIGTERM"; });

// Several boards are several processes, one a port: nothing shared.
TEST_F(FlasherTest, TwoBoardsFlashedSideBySide) {
    auto left = StartBoard("left");
    auto right = StartBoard("right");
    const Image leftImage = MakeImage({"--type", "3", "--size", "24K", "--seed", "21"}, left->folder);
    const Image rightImage = MakeImage({"--type", "2", "--size", "24K", "--seed", "22"}, right->folder);
    ASSERT_NE(leftImage.data, rightImage.data);

    Flasher leftFlasher(left->folder), rightFlasher(right->folder);
    ASSERT_TRUE(leftFlasher.Start({"--port", left->device}));
    ASSERT_TRUE(rightFlasher.Start({"--port", right->device}));
    ASSERT_TRUE(leftFlasher.WaitForStderr("armed"));
    ASSERT_TRUE(rightFlasher.WaitForStderr("armed"));
    ASSERT_TRUE(left->board.Reset());
    ASSERT_TRUE(right->board.Reset());
    EXPECT_EQ(leftFlasher.Wait(), 0) << leftFlasher.Stderr();
    EXPECT_EQ(rightFlasher.Wait(), 0) << rightFlasher.Stderr();
    ASSERT_EQ(left->board.Quit(), 0);
    ASSERT_EQ(right->board.Quit(), 0);
    EXPECT_TRUE(left->board.FlashImage() == leftImage.data);
    EXPECT_TRUE(right->board.FlashImage() == rightImage.data);
}

// A pseudo-terminal takes tens of kilobytes at once, then nothing until the
// board has read much of it, longer than a send may wait: images larger than
// that, on two boards of one process, go at the line's pace and arrive
// whole.
TEST_F(FlasherTest, ImagesLargerThanThePortBuffersGoAtTheLinesPace) {
    auto left = StartBoard("left", {"--baud", "57600"});
    auto right = StartBoard("right", {"--baud", "57600"});
    const Image image = MakeImage({"--type", "3", "--size", "64K", "--seed", "31"});
    Flasher station(Work());
    ASSERT_TRUE(station.Start({"--port", left->device, "--port", right->device}));
    ASSERT_TRUE(station.WaitForStderr("armed"));
    ASSERT_TRUE(left->board.Reset());
    ASSERT_TRUE(right->board.Reset());
    EXPECT_EQ(station.Wait(), 0) << station.Stderr();
    ASSERT_EQ(left->board.Quit(), 0);
    ASSERT_EQ(right->board.Quit(), 0);
    EXPECT_TRUE(left->board.FlashImage() == image.data);
    EXPECT_TRUE(right->board.FlashImage() == image.data);
}

// One port, one program: a second flasher on a port in use is refused with
// the reason, and the first goes on undisturbed.
TEST_F(FlasherTest, ASecondFlasherOnAPortInUseIsRefused) {
    auto bench = StartBoard("board");
    const Image image = MakeImage({"--type", "1", "--size", "2K"});
    Flasher first(Work()), second(Work());
    ASSERT_TRUE(first.Start({"--port", bench->device}));
    ASSERT_TRUE(first.WaitForStderr("armed"));
    ASSERT_TRUE(second.Start({"--port", bench->device}));
    EXPECT_EQ(second.Wait(), 3);
    EXPECT_NE(second.Stderr().find(bench->device), std::string::npos) << second.Stderr();
    ASSERT_TRUE(bench->board.Reset());
    EXPECT_EQ(first.Wait(), 0) << first.Stderr();
    ASSERT_EQ(bench->board.Quit(), 0);
    EXPECT_TRUE(bench->board.FlashImage() == image.data);
}

struct CommandLineCase {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* out;  // on stdout
    const char* err;  // on stderr
};

void PrintTo(const CommandLineCase& c, std::ostream* out) { *out << c.name; }

class CommandLine : public FlasherTest, public ::testing::WithParamInterface<CommandLineCase> {};

TEST_P(CommandLine, FollowsTheConventions) {
    const CommandLineCase& c = GetParam();
    std::ofstream(Work() / "os.hex.tmp") << "S1AB\r\n";
    Flasher flasher(Work());
    ASSERT_TRUE(flasher.Start(c.args));
    EXPECT_EQ(flasher.Wait(), c.status);
    EXPECT_NE(flasher.Stdout().find(c.out), std::string::npos) << flasher.Stdout();
    EXPECT_NE(flasher.Stderr().find(c.err), std::string::npos) << flasher.Stderr();
}

const CommandLineCase kCommandLines[] = {
    {"Help", {"--help"}, 0, "Exit status:", ""},
    {"Version", {"--version"}, 0, "orba-flash 1.0.0\n", ""},
    {"UnknownOption", {"--fast"}, 2, "", "unknown option '--fast'"},
    {"BadReset", {"--reset", "dsr"}, 2, "", "--reset takes none, dtr or rts"},
    {"BadTimeout", {"--timeout", "0"}, 2, "", "--timeout takes whole seconds"},
    {"BadPortName", {"--port", "COM0"}, 2, "", "names no port"},
    {"MissingImage", {"--image", "nowhere.hex"}, 4, "", "nowhere.hex: FILE open Error"},
    {"PortCannotBeOpened", {"--port", "/dev/orba-no-such-port"}, 3, "", "cannot open /dev/orba-no-such-port"},
};

INSTANTIATE_TEST_SUITE_P(Args, CommandLine, ::testing::ValuesIn(kCommandLines),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
