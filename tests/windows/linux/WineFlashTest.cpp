// orba-flash.exe and orba-term.exe under Wine, end to end against the
// simulated board: the board on a pseudo-terminal, the Wine prefix's COM1 a
// link to the board's own map entry (which the board points at each
// pseudo-terminal it makes).
// Run by scripts/test-windows.sh, inside its private mount namespace, with
// ORBA_FLASH_EXE, ORBA_TERM_EXE, ORBA_WINE_COM1 and the Wine environment set.
#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <QJsonArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "tests/flash/FlasherFixture.h"
#include "tests/support/PtyPair.h"
#include "tests/support/WaitUntil.h"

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

// One orba-flash.exe, two COM ports on two pseudo-terminals: both boards
// flashed at once, one table and one report.
TEST_F(WineFlash, OneProgramFlashesTheBoardsOnTwoComPorts) {
    ASSERT_TRUE(std::getenv("ORBA_WINE_COM2")) << "run by scripts/test-windows.sh";
    std::vector<std::unique_ptr<Bench>> boards;
    for (int n : {1, 2}) {
        auto bench = StartBoard("board" + std::to_string(n));
        const fs::path entry = bench->folder / "config" / "orba-monitor" / "devices" / "com1";
        const fs::path link = std::getenv(n == 1 ? "ORBA_WINE_COM1" : "ORBA_WINE_COM2");
        const fs::path fresh = link.string() + ".new";
        fs::remove(fresh);
        fs::create_symlink(entry, fresh);
        fs::rename(fresh, link);
        boards.push_back(std::move(bench));
    }
    const Image image = MakeImage({"--type", "3", "--size", "8K", "--record-bytes", "32"});
    Flasher flasher(Work());
    ASSERT_TRUE(flasher.Start({"--port", "COM1", "--port", "COM2", "--json", "station.json"}));
    for (int n : {1, 2}) {
        ASSERT_TRUE(flasher.WaitForStderr("orba-flash: COM" + std::to_string(n) + ": armed")) << flasher.Stderr();
        ASSERT_TRUE(boards[std::size_t(n - 1)]->board.Reset());
    }
    ASSERT_EQ(flasher.Wait(), 0) << flasher.Stderr();
    const QJsonObject report = ReadJson(Work() / "station.json");
    EXPECT_EQ(report["outcome"].toString(), QStringLiteral("flashed"));
    ASSERT_EQ(report["boards"].toArray().size(), 2);
    for (int n : {1, 2}) {
        const QJsonObject board = report["boards"].toArray()[n - 1].toObject();
        EXPECT_EQ(board["port"].toString().toStdString(), "COM" + std::to_string(n));
        EXPECT_EQ(board["outcome"].toString(), QStringLiteral("flashed"));
        EXPECT_NE(flasher.Stderr().find("\nCOM" + std::to_string(n) + "  flashed"), std::string::npos)
            << flasher.Stderr();
        ASSERT_EQ(boards[std::size_t(n - 1)]->board.Quit(), 0);
        EXPECT_TRUE(boards[std::size_t(n - 1)]->board.FlashImage() == image.data) << "COM" << n;
    }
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

// orba-term.exe without a console, as a script runs it: standard input and
// output pipes.
class WineTerm : public WineFlash {
protected:
    void SetUp() override {
        WineFlash::SetUp();
        ASSERT_TRUE(std::getenv("ORBA_TERM_EXE")) << "run by scripts/test-windows.sh";
    }
    std::unique_ptr<Flasher> Term() {
        auto term = std::make_unique<Flasher>(Work());
        term->RunExeInstead(std::getenv("ORBA_TERM_EXE"));
        return term;
    }
};

constexpr const char* kConnected = "[orba] Connected, Press reset key";

// The board's count of the bytes it received, asked for now. The board
// writes its summary (whole, by a rename) on a thread of its own: it is
// awaited, or a next call would remove it before it is read.
std::string ReceivedBytes(Bench& bench) {
    const fs::path summary = bench.folder / "board-summary.txt";
    fs::remove(summary);
    if (!bench.board.Command("save")) return {};
    testsupport::WaitUntil([&] { return fs::exists(summary); }, std::chrono::seconds(20), std::chrono::milliseconds(10));
    return bench.board.Summary()["received_bytes"];
}

// The board's lines byte for byte on stdout (no "\r" added, nothing
// escaped), the tool's on stderr only; each byte of stdin reaches the board
// once, whatever it is; the end of stdin ends the run with status 0.
TEST_F(WineTerm, PipesCarryTheBoardsBytesBothWaysAndTheirEndEndsTheRun) {
    auto bench = StartMappedBoard();
    auto term = Term();
    ASSERT_TRUE(term->Start({}));
    ASSERT_TRUE(term->WaitForStderr(kConnected)) << term->Stderr();

    ASSERT_TRUE(bench->board.Reset());
    const std::string banner = "\nORBA boot loader 1.3\nRAM check passed, 16 MiB\nHit space to enter vmfltot monitor\n";
    EXPECT_TRUE(term->WaitUntil([&] { return term->Stdout().find(banner) != std::string::npos; }))
        << term->Stdout();
    const std::string line = "raw \x1b[31mred\x1b[0m \x01\x7f caf\xe9 \xc3\xa9 end";
    ASSERT_TRUE(bench->board.Command("say " + line));
    EXPECT_TRUE(term->WaitUntil([&] { return term->Stdout().find("\n" + line + "\n") != std::string::npos; }))
        << term->Stdout();

    // Ctrl-T and Ctrl-C are bytes like any other here.
    ASSERT_TRUE(term->WriteStdin(std::string("a\x14q\x03\xe9", 5)));
    std::string received;
    EXPECT_TRUE(term->WaitUntil([&] { return (received = ReceivedBytes(*bench)) == "5"; })) << received;

    term->CloseStdin();
    EXPECT_EQ(term->Wait(), 0) << term->Stderr();
    EXPECT_EQ(term->Stdout().find("[orba]"), std::string::npos) << term->Stdout();
    EXPECT_NE(term->Stderr().find(kConnected), std::string::npos);
    ASSERT_EQ(bench->board.Quit(), 0);
    EXPECT_EQ(bench->board.Summary()["received_bytes"], "5") << "nothing sent twice, nothing after";
}

// --start with pipes: the download armed without a key answers the board's
// prompts at its reset; the board's lines around it on stdout byte for
// byte, the dialog only told on stderr; the flash holds the image.
TEST_F(WineTerm, StartDownloadsThroughPipes) {
    auto bench = StartMappedBoard({"--say", "complete:booting the new image"});
    const Image image = MakeImage({"--type", "3", "--size", "8K", "--record-bytes", "32"});
    auto term = Term();
    ASSERT_TRUE(term->Start({"--start"}));
    ASSERT_TRUE(term->WaitForStderr("[orba] Start: armed")) << term->Stderr();
    ASSERT_TRUE(bench->board.Reset());
    ASSERT_TRUE(term->WaitForStderr("[orba] Transfer Compelete")) << term->Stderr();
    EXPECT_TRUE(term->WaitUntil([&] { return term->Stdout().find("booting the new image\n") != std::string::npos; }))
        << term->Stdout();
    term->CloseStdin();
    EXPECT_EQ(term->Wait(), 0) << term->Stderr();
    const std::string out = term->Stdout();
    EXPECT_NE(out.find("Program complete\nbooting the new image\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("[orba]"), std::string::npos) << "the tool's words stay off stdout";
    ASSERT_EQ(bench->board.Quit(), 0);
    EXPECT_EQ(bench->board.Summary()["end_records"], "1");
    EXPECT_TRUE(bench->board.FlashImage() == image.data) << "the flash holds exactly the image's data";
}

// --stay: the console goes on past the end of input; Ctrl-C (Wine's event
// for SIGINT) ends it with the interrupted status.
TEST_F(WineTerm, StayOutlivesTheInputUntilCtrlC) {
    auto bench = StartMappedBoard();
    auto term = Term();
    ASSERT_TRUE(term->Start({"--stay"}));
    term->CloseStdin();
    ASSERT_TRUE(term->WaitForStderr(kConnected)) << term->Stderr();
    ASSERT_TRUE(bench->board.Command("say after the end of input"));
    EXPECT_TRUE(term->WaitUntil([&] { return term->Stdout().find("after the end of input\n") != std::string::npos; }))
        << term->Stdout();
    term->Signal(SIGINT);
    EXPECT_EQ(term->Wait(), 130) << term->Stderr();
    ASSERT_EQ(bench->board.Quit(), 0);
}

struct TermEndCase {
    const char* name;
    std::vector<std::string> args;
    int exitStatus;
    const char* said;  // on stderr
};

void PrintTo(const TermEndCase& c, std::ostream* out) { *out << c.name; }

class WineTermEnd : public WineTerm, public ::testing::WithParamInterface<TermEndCase> {};

// With its input already at its end: how the run ends.
TEST_P(WineTermEnd, EndsWithItsStatus) {
    const TermEndCase& c = GetParam();
    auto bench = StartMappedBoard();
    auto term = Term();
    ASSERT_TRUE(term->Start(c.args));
    term->CloseStdin();
    EXPECT_EQ(term->Wait(), c.exitStatus) << term->Stderr();
    EXPECT_NE(term->Stderr().find(c.said), std::string::npos) << term->Stderr();
    ASSERT_EQ(bench->board.Quit(), 0);
}

const TermEndCase kTermEnds[] = {
    {"EndOfInput", {}, 0, kConnected},
    {"TimeoutPastTheEndOfInput", {"--timeout", "1"}, 0, kConnected},
    {"PortThatCannotOpen", {"--port", "COM200"}, 3, "[orba] Error: could not connect"},
};

INSTANTIATE_TEST_SUITE_P(Runs, WineTermEnd, ::testing::ValuesIn(kTermEnds),
                         [](const auto& info) { return std::string(info.param.name); });

// orba-term.exe in a console: Wine's console on a pseudo-terminal, typed at
// from the master side. What the console draws is read with its cursor
// moves and erasures taken out, and without blanks (it may draw a blank
// as a move).
class ConsoleScreen {
public:
    explicit ConsoleScreen(PtyPair& pty) : pty_(pty) {}
    bool Shows(const std::string& text) {
        seen_ += pty_.ReadAvailable();
        std::string plain;
        for (std::size_t i = 0; i < seen_.size(); ++i) {
            if (seen_[i] == '\x1b' && i + 1 < seen_.size() && seen_[i + 1] == '[') {
                i += 2;
                while (i < seen_.size() && !(seen_[i] >= '@' && seen_[i] <= '~')) ++i;
            } else if (seen_[i] != ' ' && seen_[i] != '\r' && seen_[i] != '\n') {
                plain += seen_[i];
            }
        }
        std::string wanted;
        for (char c : text)
            if (c != ' ') wanted += c;
        return plain.find(wanted) != std::string::npos;
    }
    const std::string& Seen() const { return seen_; }

private:
    PtyPair& pty_;
    std::string seen_;
};

// A person at the console: keys go to the board as they are typed, one
// each, Ctrl-T s arms the download, the board's reset runs it, its dialog
// waits for Enter, Ctrl-T q quits with status 0; the flash holds the image.
// (Wine's console swallows a typed Ctrl-C, with whatever came with it: it
// cannot be typed here.)
TEST_F(WineTerm, AtAConsoleKeysGoRawAndCtrlTArmsADownload) {
    auto bench = StartMappedBoard();
    const Image image = MakeImage({"--type", "3", "--size", "4K", "--record-bytes", "32"});
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    ConsoleScreen screen(pty);
    auto term = Term();
    term->AllOn(pty.slavePath());
    ASSERT_TRUE(term->Start({}));
    EXPECT_TRUE(term->WaitUntil([&] { return screen.Shows("Ctrl-T q quits"); })) << screen.Seen();
    ASSERT_TRUE(term->WaitUntil([&] { return screen.Shows(kConnected); })) << screen.Seen();

    ASSERT_TRUE(pty.Write("x\xc3\xa9"));
    std::string received;
    EXPECT_TRUE(term->WaitUntil([&] { return (received = ReceivedBytes(*bench)) == "3"; })) << received;

    ASSERT_TRUE(pty.Write("\x14s"));
    ASSERT_TRUE(term->WaitUntil([&] { return screen.Shows("Start: armed"); })) << screen.Seen();
    ASSERT_TRUE(bench->board.Reset());
    ASSERT_TRUE(term->WaitUntil([&] { return screen.Shows("(press Enter)"); })) << screen.Seen();
    ASSERT_TRUE(pty.Write("\r\x14q"));
    EXPECT_EQ(term->Wait(), 0) << screen.Seen();
    ASSERT_EQ(bench->board.Quit(), 0);
    EXPECT_EQ(bench->board.Summary()["end_records"], "1");
    EXPECT_TRUE(bench->board.FlashImage() == image.data) << "the flash holds exactly the image's data";
}

// orba-term.exe's ways of showing, at a console as on Linux: the keys turn
// the timestamps and the hex view on and off, the state key shows the port,
// and the reset key without --reset says how to choose a line.
TEST_F(WineTerm, AtAConsoleTheViewKeysAndTheStateKeyWork) {
    auto bench = StartMappedBoard();
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    ConsoleScreen screen(pty);
    auto term = Term();
    term->AllOn(pty.slavePath());
    ASSERT_TRUE(term->Start({}));
    ASSERT_TRUE(term->WaitUntil([&] { return screen.Shows(kConnected); })) << screen.Seen();

    ASSERT_TRUE(pty.Write("\x14t\x14x"));
    ASSERT_TRUE(term->WaitUntil([&] { return screen.Shows("[orba]Hexviewon"); })) << screen.Seen();
    ASSERT_TRUE(bench->board.Command("say AB"));
    // The console's drawing has no blanks here: "[HH:MM:SS.mmm] 41 42".
    EXPECT_TRUE(term->WaitUntil([&] { return screen.Shows("]4142"); })) << screen.Seen();
    ASSERT_TRUE(pty.Write("\x14L\x14p"));
    EXPECT_TRUE(term->WaitUntil([&] {
        return screen.Shows("[orba]COM1is") && screen.Shows("576008N1") &&
               screen.Shows("[orba]Noresetline:startorba-termwith--resetdtror--resetrts");
    })) << screen.Seen();
    ASSERT_TRUE(pty.Write("\x14q"));
    EXPECT_EQ(term->Wait(), 0) << screen.Seen();
    ASSERT_EQ(bench->board.Quit(), 0);
}

// The lines of stdout after the board's completion line, without the "\r"
// a Windows program ends its text lines with.
std::vector<std::string> LinesAfterCompletion(const std::string& out) {
    std::vector<std::string> lines;
    bool after = false;
    std::istringstream stream(out);
    for (std::string line; std::getline(stream, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (after) lines.push_back(line);
        if (line.find("Program complete") != std::string::npos) after = true;
    }
    return lines;
}

// --monitor-for: the flash, then the console on the same open port: every
// line the board prints right after its completion on stdout, the report
// written, the flash's status.
TEST_F(WineFlash, MonitorForShowsEveryLineAfterTheCompletion) {
    auto bench = StartMappedBoard(
        {"--say", "complete:boot line one", "--say", "complete:boot line two", "--say", "complete:login:"});
    const Image image = MakeImage({"--type", "3", "--size", "4K", "--record-bytes", "32"});
    Flasher flasher(Work());
    ASSERT_TRUE(flasher.Start({"--json", "report.json", "--monitor-for", "3"}));
    ASSERT_TRUE(flasher.WaitForStderr("armed")) << flasher.Stderr();
    ASSERT_TRUE(bench->board.Reset());
    EXPECT_TRUE(flasher.WaitForStderr(kConnected)) << flasher.Stderr();
    EXPECT_EQ(flasher.Wait(), 0) << flasher.Stderr();
    EXPECT_EQ(LinesAfterCompletion(flasher.Stdout()), (std::vector<std::string>{"boot line one", "boot line two", "login:"}))
        << flasher.Stdout();
    EXPECT_EQ(ReadJson(Work() / "report.json")["outcome"].toString(), QStringLiteral("flashed"));
    ASSERT_EQ(bench->board.Quit(), 0);
    EXPECT_TRUE(bench->board.FlashImage() == image.data) << "the flash holds exactly the image's data";
}

// --monitor until the end of its input: a line the board prints once the
// console runs reaches stdout too; the run ends with the flash's status.
TEST_F(WineFlash, MonitorRunsUntilTheEndOfItsInput) {
    auto bench = StartMappedBoard();
    MakeImage({"--type", "1", "--size", "2K"});
    Flasher flasher(Work());
    ASSERT_TRUE(flasher.Start({"--monitor"}));
    ASSERT_TRUE(flasher.WaitForStderr("armed")) << flasher.Stderr();
    ASSERT_TRUE(bench->board.Reset());
    ASSERT_TRUE(flasher.WaitForStderr(kConnected)) << flasher.Stderr();
    ASSERT_TRUE(bench->board.Command("say a later line"));
    EXPECT_TRUE(flasher.WaitUntil([&] { return flasher.Stdout().find("a later line") != std::string::npos; }))
        << flasher.Stdout();
    flasher.CloseStdin();
    EXPECT_EQ(flasher.Wait(), 0) << flasher.Stderr();
    ASSERT_EQ(bench->board.Quit(), 0);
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
