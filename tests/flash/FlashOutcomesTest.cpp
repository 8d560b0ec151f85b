// orba-flash end to end against the simulated board: each way a run can end,
// with its exit status, what it said, and what the board itself verified.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>

#include <QJsonDocument>
#include <QJsonObject>

#include "tests/flash/FlasherFixture.h"
#include "tests/tools/WireForm.h"

namespace {

using namespace flashtest;

int RecordCount(const std::string& file) {
    int records = 0;
    std::size_t start = 0;
    while (start < file.size()) {
        std::size_t end = file.find('\n', start);
        if (end == std::string::npos) end = file.size();
        std::string line = file.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) ++records;
        start = end + 1;
    }
    return records;
}

// What the test does once the flasher has armed.
enum class Script {
    Nothing,                // nobody resets the board
    Reset,                  // the user resets it once
    ResetAgainAfterReturn,  // reset; the line goes and comes back; reset again
};

// What the board says happened.
enum class Verdict {
    Programmed,       // its flash holds exactly the image's data
    NothingReceived,  // not one byte reached it
    NotProgrammed,    // no end record reached it
};

struct OutcomeCase {
    const char* name;
    std::vector<std::string> boardArgs;
    std::vector<std::string> flasherArgs;
    std::string badImage;  // written instead of a generated image when not empty
    std::string size;      // of the generated image's data
    Script script;
    int exitStatus;
    const char* outcome;  // in the --json report
    const char* said;     // on stderr
    Verdict verdict;
};

void PrintTo(const OutcomeCase& c, std::ostream* out) { *out << c.name; }

class Outcome : public FlasherTest, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(Outcome, EndsWithItsStatusAndTheBoardAgrees) {
    const OutcomeCase& c = GetParam();
    auto bench = StartBoard("board", c.boardArgs);
    ASSERT_FALSE(bench->device.empty());
    Image image;
    if (c.badImage.empty()) {
        image = MakeImage({"--type", "3", "--size", c.size, "--record-bytes", "32"});
    } else {
        std::ofstream(Work() / "os.hex.tmp", std::ios::binary) << c.badImage;
    }

    Flasher flasher(Work());
    std::vector<std::string> args = {"--json", (Work() / "run.json").string()};
    args.insert(args.end(), c.flasherArgs.begin(), c.flasherArgs.end());
    // COM1 through the board's own device map, as the window finds it.
    ASSERT_TRUE(flasher.Start(args, {"XDG_CONFIG_HOME=" + (bench->folder / "config").string()}));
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

    const QJsonObject json = QJsonDocument::fromJson(QByteArray::fromStdString(ReadWholeFile(Work() / "run.json"))).object();
    EXPECT_EQ(json["outcome"].toString().toStdString(), c.outcome);
    EXPECT_EQ(json["exit_status"].toInt(), c.exitStatus);
    EXPECT_EQ(ReportSchemaFaults(Work() / "run.json"), "");

    ASSERT_EQ(bench->board.Quit(), 0);
    auto summary = bench->board.Summary();
    switch (c.verdict) {
    case Verdict::Programmed:
        EXPECT_EQ(summary["checksum_errors"], "0");
        EXPECT_EQ(summary["framing_errors"], "0");
        EXPECT_EQ(summary["end_records"], "1");
        EXPECT_TRUE(bench->board.FlashImage() == image.data) << "the flash holds exactly the image's data";
        EXPECT_EQ(json["image"]["records"].toInt(), RecordCount(image.file));
        EXPECT_EQ(json["image"]["bytes"].toInteger(), static_cast<qint64>(tooltest::WireImage(image.file).size()));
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
    {"Success", {}, {}, "", "8K", Script::Reset, 0, "flashed", "Programming complete", Verdict::Programmed},
    {"UntilTransfer", {}, {"--until", "transfer"}, "", "8K", Script::Reset, 0, "flashed", "Transfer Compelete",
     Verdict::Programmed},
    {"BadImage", {}, {}, "S1AB\r\n\r\nS1XYZ\r\n", "", Script::Nothing, 4, "image-refused", "FILE format Error(line 3)",
     Verdict::NothingReceived},
    // The board stops reading mid-image: the line fills (past what the
    // pseudo-terminal buffers) and a byte does not go out.
    {"TransferError", {"--stop-reading-after", "2000"}, {"--timeout", "60"}, "", "256K", Script::Reset, 5, "transfer-error",
     "Transfer Error(", Verdict::NotProgrammed},
    {"CannotErase", {"--erase-fails", "4"}, {}, "", "8K", Script::Reset, 6, "cannot-erase", "Can not erase!",
     Verdict::NotProgrammed},
    {"NoPrompt", {}, {"--timeout", "3"}, "", "8K", Script::Nothing, 8, "timed-out", "no prompt", Verdict::NothingReceived},
    // Its USB console goes right after the "L" and comes back on a new node.
    {"ReEnumeratingAtReset", {"--unplug-after", "0", "--replug-after", "300"}, {}, "", "8K", Script::ResetAgainAfterReturn,
     0, "flashed", "Programming complete", Verdict::Programmed},
    {"CablePulledMidImageAndBack", {"--unplug-after", "3000", "--replug-after", "300"}, {}, "", "8K",
     Script::ResetAgainAfterReturn, 0, "flashed", "Programming complete", Verdict::Programmed},
    {"LostAndNotBack", {"--unplug-after", "0"}, {"--timeout", "15"}, "", "8K", Script::Reset, 7, "port-lost",
     "was lost and is not back", Verdict::NotProgrammed},
};

INSTANTIATE_TEST_SUITE_P(Runs, Outcome, ::testing::ValuesIn(kOutcomes),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
