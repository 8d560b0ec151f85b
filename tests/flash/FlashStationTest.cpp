// orba-flash with several ports against simulated boards mapped as COM1,
// COM2, ... in one device map, as a programming station maps its adapters:
// one command flashes them all, each board with every rule of a single
// flash, and one table, exit status and report answer for them.
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "tests/flash/FlasherFixture.h"

namespace {

using namespace flashtest;

class StationTest : public FlasherTest {
protected:
    fs::path Map() const { return Work() / "station"; }
    std::string Port(std::size_t i) const { return "COM" + std::to_string(i + 1); }

    // Board i as COM(i+1) in the station's map.
    void StartBoards(const std::vector<std::vector<std::string>>& boardArgs) {
        for (std::size_t i = 0; i < boardArgs.size(); ++i) {
            std::vector<std::string> args = {"--com", std::to_string(i + 1), "--config-home", Map().string()};
            args.insert(args.end(), boardArgs[i].begin(), boardArgs[i].end());
            boards_.push_back(StartBoard("board" + std::to_string(i + 1), args));
            ASSERT_FALSE(boards_.back()->device.empty());
        }
    }

    bool StartFlasher(Flasher& flasher, std::vector<std::string> args) {
        for (std::size_t i = 0; i < boards_.size(); ++i) {
            args.push_back("--port");
            args.push_back(Port(i));
        }
        return flasher.Start(args, {"XDG_CONFIG_HOME=" + Map().string()});
    }

    // A board's own plain line on stderr.
    std::string Said(std::size_t i, const std::string& text) const { return "orba-flash: " + Port(i) + ": " + text; }

    void ResetAllOnceArmed(Flasher& flasher) {
        for (std::size_t i = 0; i < boards_.size(); ++i) {
            ASSERT_TRUE(flasher.WaitForStderr(Said(i, "armed"))) << flasher.Stderr();
            ASSERT_TRUE(boards_[i]->board.Reset());
        }
    }

    // The table's row for board i: port, outcome, bytes, time, reason.
    std::string Row(Flasher& flasher, std::size_t i) {
        const std::string err = flasher.Stderr();
        const std::size_t table = err.rfind("\nPORT ");
        if (table == std::string::npos) return {};
        const std::size_t at = err.find("\n" + Port(i) + " ", table + 1);
        if (at == std::string::npos) return {};
        return err.substr(at + 1, err.find('\n', at + 1) - at - 1);
    }

    std::vector<std::unique_ptr<Bench>> boards_;
};

// Every open of the watched node since the last call.
int OpensSeen(int inotify) {
    int opens = 0;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t got = read(inotify, buffer, sizeof buffer);
        if (got <= 0) return opens;
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->mask & IN_OPEN) ++opens;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

QJsonObject Report(const fs::path& path) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(ReadWholeFile(path))).object();
}

TEST_F(StationTest, FourBoardsFlashedByOneCommandAreEachVerified) {
    StartBoards({{}, {}, {}, {}});
    const Image image = MakeImage({"--type", "3", "--size", "24K", "--record-bytes", "32"});
    Flasher flasher(Work());
    ASSERT_TRUE(StartFlasher(flasher, {"--json", "station.json"}));
    ResetAllOnceArmed(flasher);
    ASSERT_EQ(flasher.Wait(), 0) << flasher.Stderr();

    const QJsonObject report = Report(Work() / "station.json");
    EXPECT_EQ(ReportSchemaFaults(Work() / "station.json", "station-report.schema.json"), "");
    EXPECT_EQ(report["outcome"].toString(), QStringLiteral("flashed"));
    EXPECT_EQ(report["exit_status"].toInt(), 0);
    const QJsonArray boards = report["boards"].toArray();
    ASSERT_EQ(boards.size(), 4);
    for (std::size_t i = 0; i < boards_.size(); ++i) {
        SCOPED_TRACE(Port(i));
        const QJsonObject board = boards[static_cast<qsizetype>(i)].toObject();
        EXPECT_EQ(board["port"].toString().toStdString(), Port(i));
        EXPECT_EQ(board["outcome"].toString(), QStringLiteral("flashed"));
        EXPECT_EQ(board["bytes_sent"].toInteger(), board["image"]["bytes"].toInteger());
        EXPECT_TRUE(board["phases_ms"]["completion"].isDouble()) << "the single report, whole";
        // A pseudo-terminal takes tens of kilobytes at once: a board's stream
        // that ran that far ahead of its line would hold the loop from the
        // others until their lines ran dry. None is more than a second of
        // its line (57600 bits/s, ten bits a byte) ahead.
        const double lineMsPerByte = 10.0 * 1000.0 / 57600.0;
        const double aheadBytes = 57600.0 / 10.0;
        EXPECT_GE(board["phases_ms"]["transfer"].toDouble(),
                  (board["image"]["bytes"].toDouble() - aheadBytes) * lineMsPerByte)
            << "the image was streamed faster than its line carries it, less a second";
        // Its progress counts what the line has carried: never a speed the
        // line cannot have (57600 bits/s is 5.6 KiB/s).
        const std::string err = flasher.Stderr();
        const std::string prefix = Said(i, "");
        for (std::size_t at = err.find(prefix); at != std::string::npos; at = err.find(prefix, at + 1)) {
            const std::string line = err.substr(at, err.find('\n', at) - at);
            const std::size_t unit = line.find(" KiB/s");
            if (unit == std::string::npos) continue;
            const double speed = std::stod(line.substr(line.rfind(' ', unit - 1) + 1));
            EXPECT_LE(speed, 5.7) << line;
        }
        EXPECT_EQ(Row(flasher, i).find(Port(i) + "  flashed"), 0u) << flasher.Stderr();
        // The board's console lines, after its port, on stdout.
        EXPECT_NE(flasher.Stdout().find(Port(i) + ": "), std::string::npos);
        ASSERT_EQ(boards_[i]->board.Quit(), 0);
        auto summary = boards_[i]->board.Summary();
        EXPECT_EQ(summary["checksum_errors"], "0");
        EXPECT_EQ(summary["end_records"], "1");
        EXPECT_TRUE(boards_[i]->board.FlashImage() == image.data) << "the flash holds exactly the image's data";
    }
}

// Each board its own outcome; the ones that fail stop no other, and the one
// pulled mid-image waits armed for its return while the others go on.
TEST_F(StationTest, EachBoardEndsItsOwnWayAndTheOthersAreVerified) {
    const struct {
        std::vector<std::string> boardArgs;
        const char* outcome;
        const char* reason;  // in the table and the report
        bool programmed;
        int losses;
    } rows[] = {
        {{}, "flashed", "", true, 0},
        {{"--erase-fails", "4"}, "cannot-erase", "Can not erase!", false, 0},
        {{"--unplug-after", "3000", "--replug-after", "300"}, "flashed", "", true, 1},
        {{"--silent"}, "timed-out", "no prompt from the board within 20 s", false, 0},
    };
    std::vector<std::vector<std::string>> args;
    for (const auto& r : rows) args.push_back(r.boardArgs);
    StartBoards(args);
    const Image image = MakeImage({"--type", "3", "--size", "16K", "--record-bytes", "32"});
    Flasher flasher(Work());
    ASSERT_TRUE(StartFlasher(flasher, {"--json", "station.json", "--timeout", "20"}));
    ResetAllOnceArmed(flasher);
    // The pulled board is reset again once it is back, as a person would.
    ASSERT_TRUE(flasher.WaitForStderr("is back")) << flasher.Stderr();
    ASSERT_TRUE(boards_[2]->board.Reset());
    ASSERT_EQ(flasher.Wait(), 9) << flasher.Stderr();

    const QJsonObject report = Report(Work() / "station.json");
    EXPECT_EQ(report["outcome"].toString(), QStringLiteral("some-failed"));
    EXPECT_EQ(report["exit_status"].toInt(), 9);
    const QJsonArray boards = report["boards"].toArray();
    ASSERT_EQ(boards.size(), 4);
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(Port(i));
        const QJsonObject board = boards[static_cast<qsizetype>(i)].toObject();
        EXPECT_EQ(board["outcome"].toString().toStdString(), rows[i].outcome);
        EXPECT_EQ(board["message"].toString().toStdString(), rows[i].reason);
        EXPECT_EQ(board["losses"].toInt(), rows[i].losses);
        const std::string row = Row(flasher, i);
        EXPECT_EQ(row.find(Port(i) + "  " + rows[i].outcome), 0u) << flasher.Stderr();
        EXPECT_NE(row.find(rows[i].reason), std::string::npos) << row;
        ASSERT_EQ(boards_[i]->board.Quit(), 0);
        if (rows[i].programmed)
            EXPECT_TRUE(boards_[i]->board.FlashImage() == image.data) << "the flash holds exactly the image's data";
        else
            EXPECT_EQ(boards_[i]->board.Summary()["end_records"], "0");
    }
}

// Ctrl-C mid-image stops every board at once: each reported, every port and
// its lock released for the next program.
TEST_F(StationTest, AnInterruptionStopsEveryBoardAndReleasesEveryPort) {
    StartBoards({{"--baud", "57600"}, {"--baud", "57600"}, {"--baud", "57600"}});
    MakeImage({"--type", "3", "--size", "256K", "--record-bytes", "32"});
    Flasher flasher(Work());
    ASSERT_TRUE(StartFlasher(flasher, {"--json", "station.json"}));
    ResetAllOnceArmed(flasher);
    for (std::size_t i = 0; i < boards_.size(); ++i)
        ASSERT_TRUE(flasher.WaitForStderr(Said(i, "  0%"))) << flasher.Stderr();
    flasher.Signal(SIGINT);
    ASSERT_EQ(flasher.Wait(std::chrono::milliseconds(15000)), 130) << flasher.Stderr();

    const QJsonObject report = Report(Work() / "station.json");
    EXPECT_EQ(ReportSchemaFaults(Work() / "station.json", "station-report.schema.json"), "");
    EXPECT_EQ(report["outcome"].toString(), QStringLiteral("interrupted"));
    for (std::size_t i = 0; i < boards_.size(); ++i) {
        SCOPED_TRACE(Port(i));
        EXPECT_EQ(report["boards"].toArray()[static_cast<qsizetype>(i)].toObject()["outcome"].toString(),
                  QStringLiteral("interrupted"));
        EXPECT_EQ(Row(flasher, i).find(Port(i) + "  interrupted"), 0u) << flasher.Stderr();
        std::string lockName = boards_[i]->device.substr(std::string("/dev/").size());
        std::replace(lockName.begin(), lockName.end(), '/', '_');
        EXPECT_FALSE(fs::exists(fs::path("/run/lock") / ("LCK.." + lockName))) << "the UUCP lock is gone";
    }
    // The next program opens every port at once (boards not prompting: a
    // time-out each, not a refusal).
    Flasher next(Work());
    ASSERT_TRUE(StartFlasher(next, {"--timeout", "1", "--json", "next.json"}));
    EXPECT_EQ(next.Wait(), 9) << next.Stderr();
    for (const QJsonValue& board : Report(Work() / "next.json")["boards"].toArray())
        EXPECT_EQ(board.toObject()["outcome"].toString(), QStringLiteral("timed-out"));
    for (const auto& bench : boards_) {
        ASSERT_EQ(bench->board.Quit(), 0);
        EXPECT_EQ(bench->board.Summary()["end_records"], "0") << "the image was cut short";
    }
}

// Bad input ends the run before any port is opened: the board's node, watched,
// is not opened until a good run opens it at the end.
TEST_F(StationTest, BadPortsAreRefusedWithTheirLineBeforeAnyPortIsOpened) {
    StartBoards({{}});
    MakeImage({"--type", "3", "--size", "1K"});
    const int inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(inotify, 0);
    ASSERT_GE(inotify_add_watch(inotify, boards_[0]->device.c_str(), IN_OPEN), 0);
    std::ofstream(Work() / "dup.ports") << "# the bench\nCOM2\n\nCOM1\n";
    std::ofstream(Work() / "bad.ports") << "COM2\nCOM0\n";
    std::ofstream(Work() / "empty.ports") << "# nothing yet\n";
    const struct {
        std::vector<std::string> args;
        std::string said;
    } rows[] = {
        {{"--ports", "dup.ports"}, "orba-flash: dup.ports:4: COM1 is named twice (also by --port)\n"},
        {{"--ports", "bad.ports"}, "orba-flash: bad.ports:2: 'COM0' names no port"},
        {{"--ports", "empty.ports"}, "orba-flash: empty.ports: names no port\n"},
        {{"--ports", "missing.ports"}, "orba-flash: missing.ports: cannot be read ("},
        {{"--port", "COM1", "--monitor"}, "orba-flash: --monitor follows one board: give one port\n"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.said);
        Flasher flasher(Work());
        ASSERT_TRUE(StartFlasher(flasher, r.args));
        EXPECT_EQ(flasher.Wait(), 2);
        EXPECT_EQ(flasher.Stderr().find(r.said), 0u) << flasher.Stderr();
    }
    EXPECT_EQ(OpensSeen(inotify), 0);
    Flasher good(Work());
    ASSERT_TRUE(StartFlasher(good, {"--timeout", "1"}));
    EXPECT_EQ(good.Wait(), 8) << good.Stderr();
    EXPECT_GE(OpensSeen(inotify), 1);
    close(inotify);
    ASSERT_EQ(boards_[0]->board.Quit(), 0);
}

}  // namespace
