// orba-flash.exe under Wine, end to end against the simulated board: the
// board on a pseudo-terminal, the Wine prefix's COM1 a link to the board's
// own map entry (which the board points at each pseudo-terminal it makes).
// Run by scripts/test-windows.sh, inside its private mount namespace, with
// ORBA_FLASH_EXE, ORBA_WINE_COM1 and the Wine environment set.
#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "tests/flash/FlasherFixture.h"
#include "tests/support/PtyPair.h"

namespace {

using namespace flashtest;

QJsonObject ReadJson(const fs::path& path) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(ReadWholeFile(path))).object();
}

class WineFlash : public FlasherTest {
protected:
    void SetUp() override {
        FlasherTest::SetUp();
        ASSERT_TRUE(std::getenv("ORBA_FLASH_EXE")) << "run by scripts/test-windows.sh";
        ASSERT_TRUE(std::getenv("ORBA_WINE_COM1")) << "run by scripts/test-windows.sh";
    }

    // A board whose map entry the prefix's COM1 leads to.
    std::unique_ptr<Bench> StartMappedBoard(const std::vector<std::string>& boardArgs = {}) {
        auto bench = StartBoard("board", boardArgs);
        const fs::path entry = bench->folder / "config" / "orba-monitor" / "devices" / "com1";
        EXPECT_EQ(fs::read_symlink(entry).string(), bench->device) << "where the board maps itself";
        const fs::path link = std::getenv("ORBA_WINE_COM1");
        const fs::path fresh = link.string() + ".new";
        fs::remove(fresh);
        fs::create_symlink(entry, fresh);
        fs::rename(fresh, link);
        return bench;
    }
};

enum class Script { Nothing, Reset, ResetAgainAfterReturn };
enum class Verdict { Programmed, NothingReceived, NotProgrammed };

struct OutcomeCase {
    const char* name;
    std::vector<std::string> boardArgs;
    std::vector<std::string> flasherArgs;
    std::string badImage;  // written instead of a generated image when not empty
    Script script;
    int exitStatus;
    const char* outcome;  // in the --json report
    const char* said;     // on stderr
    Verdict verdict;
};

void PrintTo(const OutcomeCase& c, std::ostream* out) { *out << c.name; }

class WineOutcome : public WineFlash, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(WineOutcome, EndsWithItsStatusAndTheBoardAgrees) {
    const OutcomeCase& c = GetParam();
    auto bench = StartMappedBoard(c.boardArgs);
    Image image;
    if (c.badImage.empty()) image = MakeImage({"--type", "3", "--size", "8K", "--record-bytes", "32"});
    else std::ofstream(Work() / "os.hex.tmp", std::ios::binary) << c.badImage;

    Flasher flasher(Work());
    std::vector<std::string> args = {"--json", "run.json"};
    args.insert(args.end(), c.flasherArgs.begin(), c.flasherArgs.end());
    ASSERT_TRUE(flasher.Start(args));
    if (c.script != Script::Nothing) {
        ASSERT_TRUE(flasher.WaitForStderr("armed")) << flasher.Stderr();
        ASSERT_TRUE(bench->board.Reset());
    }
    if (c.script == Script::ResetAgainAfterReturn) {
        ASSERT_TRUE(flasher.WaitForStderr("COM1 lost")) << flasher.Stderr();
        ASSERT_TRUE(flasher.WaitForStderr("COM1 is back")) << flasher.Stderr();
        ASSERT_TRUE(bench->board.Reset());
    }

    const std::optional<int> status = flasher.Wait();
    ASSERT_TRUE(status.has_value()) << flasher.Stderr();
    EXPECT_EQ(*status, c.exitStatus) << flasher.Stderr();
    EXPECT_NE(flasher.Stderr().find(c.said), std::string::npos) << flasher.Stderr();
    const QJsonObject json = ReadJson(Work() / "run.json");
    EXPECT_EQ(json["outcome"].toString().toStdString(), c.outcome);
    EXPECT_EQ(json["exit_status"].toInt(), c.exitStatus);
    if (c.exitStatus != 4) {
        EXPECT_EQ(json["device"].toString().toStdString(), R"(\\.\COM1)") << "the port it opened";
    }

    ASSERT_EQ(bench->board.Quit(), 0);
    auto summary = bench->board.Summary();
    switch (c.verdict) {
    case Verdict::Programmed:
        EXPECT_EQ(summary["checksum_errors"], "0");
        EXPECT_EQ(summary["end_records"], "1");
        EXPECT_TRUE(bench->board.FlashImage() == image.data) << "the flash holds exactly the image's data";
        break;
    case Verdict::NothingReceived:
        EXPECT_EQ(summary["received_bytes"], "0");
        break;
    case Verdict::NotProgrammed:
        EXPECT_EQ(summary["end_records"], "0");
        break;
    }
}

const OutcomeCase kOutcomes[] = {
    {"Success", {}, {}, "", Script::Reset, 0, "flashed", "Programming complete", Verdict::Programmed},
    {"BadImage", {}, {}, "S1AB\r\n\r\nS1XYZ\r\n", Script::Nothing, 4, "image-refused", "FILE format Error(line 3)",
     Verdict::NothingReceived},
    {"CannotErase", {"--erase-fails", "4"}, {}, "", Script::Reset, 6, "cannot-erase", "Can not erase!",
     Verdict::NotProgrammed},
    {"NoPrompt", {}, {"--timeout", "3"}, "", Script::Nothing, 8, "timed-out", "no prompt", Verdict::NothingReceived},
    {"CablePulledMidImageAndBack", {"--unplug-after", "3000", "--replug-after", "300"}, {}, "",
     Script::ResetAgainAfterReturn, 0, "flashed", "Programming complete", Verdict::Programmed},
};

INSTANTIATE_TEST_SUITE_P(Runs, WineOutcome, ::testing::ValuesIn(kOutcomes),
                         [](const auto& info) { return std::string(info.param.name); });

// Wine turns SIGINT into the console's Ctrl-C event: the run ends with the
// interrupted status and the port is free for the next program at once.
// The signal goes as the image starts, while the line still has room (a
// paced board kept off the processors by a loaded machine must not end the
// run first with the send time-out).
TEST_F(WineFlash, CtrlCMidImageReleasesThePort) {
    auto bench = StartMappedBoard({"--baud", "57600"});
    MakeImage({"--type", "3", "--size", "256K", "--record-bytes", "32"});
    Flasher flasher(Work());
    ASSERT_TRUE(flasher.Start({"--json", "report.json"}));
    ASSERT_TRUE(flasher.WaitForStderr("armed"));
    ASSERT_TRUE(bench->board.Reset());
    ASSERT_TRUE(flasher.WaitForStderr("  0%")) << flasher.Stderr();  // the first image byte has gone
    flasher.Signal(SIGINT);
    // Far less than the rest of the image at 57600 baud (about 50 s).
    ASSERT_EQ(flasher.Wait(std::chrono::milliseconds(15000)), 130) << flasher.Stderr();
    EXPECT_NE(flasher.Stderr().find("interrupted"), std::string::npos);
    EXPECT_EQ(ReadJson(Work() / "report.json")["outcome"].toString(), QStringLiteral("interrupted"));

    // Opened at once, it meets a board that is not prompting: a time-out,
    // not a refusal.
    Flasher next(Work());
    ASSERT_TRUE(next.Start({"--timeout", "1", "--quiet"}));
    EXPECT_EQ(next.Wait(), 8) << next.Stderr();
    ASSERT_EQ(bench->board.Quit(), 0);
    EXPECT_EQ(bench->board.Summary()["end_records"], "0") << "the image was cut short";
}

TEST_F(WineFlash, ASecondFlasherOnThePortInUseIsRefused) {
    auto bench = StartMappedBoard();
    const Image image = MakeImage({"--type", "1", "--size", "2K"});
    Flasher first(Work()), second(Work());
    ASSERT_TRUE(first.Start({}));
    ASSERT_TRUE(first.WaitForStderr("armed"));
    ASSERT_TRUE(second.Start({}));
    EXPECT_EQ(second.Wait(), 3);
    EXPECT_NE(second.Stderr().find("in use by another program"), std::string::npos) << second.Stderr();
    ASSERT_TRUE(bench->board.Reset());
    EXPECT_EQ(first.Wait(), 0) << first.Stderr();
    ASSERT_EQ(bench->board.Quit(), 0);
    EXPECT_TRUE(bench->board.FlashImage() == image.data);
}

// The COM names of the prefix's SERIALCOMM key, as Wine's own reg.exe
// prints its values ("    \Device\Serial0    REG_SZ    COM1").
std::vector<std::string> RegistryComPorts() {
    QProcess reg;
    const char* loader = std::getenv("ORBA_WINE_LOADER");
    reg.start(QString::fromUtf8(loader && *loader ? loader : "/usr/lib/wine/wine64"),
              {"reg", "query", R"(HKLM\HARDWARE\DEVICEMAP\SERIALCOMM)"});
    if (!reg.waitForFinished(60000)) return {};
    std::vector<std::string> ports;
    std::istringstream lines(reg.readAllStandardOutput().toStdString());
    for (std::string line; std::getline(lines, line);) {
        const std::size_t type = line.find("REG_SZ");
        if (type == std::string::npos) continue;
        std::istringstream rest(line.substr(type + 6));
        std::string name;
        if (rest >> name) ports.push_back(name);
    }
    return ports;
}

int OpensSeen(int inotify) {
    int opens = 0;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t got; (got = read(inotify, buffer, sizeof buffer)) > 0;)
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->mask & IN_OPEN) ++opens;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    return opens;
}

// --list names every COM port of the prefix's registry, in both forms, and
// opens none: COM1 leads to a watched pseudo-terminal, whose open would
// show (proven by one at the end).
TEST_F(WineFlash, ListShowsThePrefixsComPortsFromTheRegistryAndOpensNone) {
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    const fs::path link = std::getenv("ORBA_WINE_COM1");
    const fs::path fresh = link.string() + ".new";
    fs::remove(fresh);
    fs::create_symlink(pty.slavePath(), fresh);
    fs::rename(fresh, link);
    const int inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(inotify, 0);
    ASSERT_GE(inotify_add_watch(inotify, pty.slavePath().c_str(), IN_OPEN), 0);

    const std::vector<std::string> registry = RegistryComPorts();
    ASSERT_FALSE(registry.empty()) << "the prefix has COM ports";
    Flasher text(Work()), json(Work());
    ASSERT_TRUE(text.Start({"--list"}));
    ASSERT_EQ(text.Wait(), 0) << text.Stderr();
    ASSERT_TRUE(json.Start({"--list", "--json"}));
    ASSERT_EQ(json.Wait(), 0) << json.Stderr();
    const QJsonArray listed = QJsonDocument::fromJson(QByteArray::fromStdString(json.Stdout())).array();
    std::vector<std::string> paths;
    for (const QJsonValue& port : listed) paths.push_back(port.toObject()["path"].toString().toStdString());
    for (const std::string& com : registry) {
        EXPECT_NE(("\n" + text.Stdout()).find("\n" + com + ":"), std::string::npos) << com << " in\n" << text.Stdout();
        EXPECT_NE(std::find(paths.begin(), paths.end(), com), paths.end()) << com << " in " << json.Stdout();
    }
    EXPECT_EQ(paths.size(), registry.size()) << json.Stdout();
    EXPECT_EQ(OpensSeen(inotify), 0) << "listing opened COM1's device";

    const int fd = open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(OpensSeen(inotify), 1);
    close(inotify);
}

// A port the prefix does not have: refused with the system's reason, in
// words, after the device's name.
TEST_F(WineFlash, APortThatIsNotThereIsRefusedWithTheSystemsReason) {
    std::ofstream(Work() / "os.hex.tmp") << "S1AB\r\n";
    Flasher flasher(Work());
    ASSERT_TRUE(flasher.Start({"--port", "COM200"}));
    EXPECT_EQ(flasher.Wait(), 3);
    const std::string err = flasher.Stderr();
    EXPECT_NE(err.find(R"(cannot be opened: \\.\COM200: )"), std::string::npos) << err;
    EXPECT_NE(err.find("cannot open COM200"), std::string::npos) << err;
}

}  // namespace
