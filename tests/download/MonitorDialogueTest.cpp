// The download engine without a window or a port: lines in, the face's
// actions out, in order.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "download/ImageTransfer.h"
#include "download/MonitorDialogue.h"
#include "tests/download/RecordingFace.h"

namespace {

using download::Dialog;
using download::ImageFile;
using download::MonitorDialogue;
using downloadtest::RecordingFace;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Log = std::vector<std::string>;

class Engine : public ::testing::Test {
protected:
    void Feed(const std::string& bytes) {
        engine.Receive(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    }
    Log TakeLog() {
        Log out = std::move(face.log);
        face.log.clear();
        face.wire.clear();
        return out;
    }

    RecordingFace face;
    MonitorDialogue engine{face};
};

TEST_F(Engine, UnarmedLinesGoToTheConsoleWhole) {
    Feed("vmfltot boot");
    Feed("\r\nOKAY\r\n\nsecond");
    EXPECT_THAT(TakeLog(), ElementsAre("console vmfltot boot", "console OKAY"));
    EXPECT_EQ(engine.PartialLine(), "second");
    EXPECT_FALSE(engine.DownloadMode());
}

struct RuleCase {
    const char* name;
    std::vector<std::string> lines;  // fed one after the other, armed
    Log actions;                     // for the last line only
};

void PrintTo(const RuleCase& c, std::ostream* out) { *out << c.name; }

class Rules : public Engine, public ::testing::WithParamInterface<RuleCase> {};

TEST_P(Rules, AnswerTheLastLine) {
    engine.Arm();
    for (const std::string& line : GetParam().lines) {
        TakeLog();
        Feed(line + "\r\n");
    }
    EXPECT_EQ(TakeLog(), GetParam().actions);
}

const RuleCase kRuleCases[] = {
    {"Prompt", {"vmfltot v1.2"}, {"send  ", "status Send 0x20", "purge"}},
    {"EraseRequest", {"Erase started"}, {"send E", "status Erase start !", "purge"}},
    {"FirstOkayLoads", {"OKAY"}, {"send L", "status Download start", "purge"}},
    {"SecondOkayOnlyPurges", {"OKAY", "OKAY"}, {"purge"}},
    {"ErrorOnlyPurges", {"checksum error"}, {"purge"}},
    {"ErrorAtAnAddressErasesAgain", {"error at address 0x1000"}, {"send E", "status Erase start !", "purge"}},
    {"ProgramComplete", {"Program complete"}, {"status Programming complete", "purge"}},
    {"ProgramAloneOnlyPurges", {"Program"}, {"purge"}},
    {"FlashWithoutRomOnlyPurges", {"Flash"}, {"purge"}},
    {"CaseMatters", {"okay VMFLTOT now"}, {}},
    {"SeveralRulesInOrder", {"vmfltot started OKAY"},
     {"send  ", "status Send 0x20", "purge", "send E", "status Erase start !", "purge", "send L",
      "status Download start", "purge"}},
    {"FourthEraseRequestWarnsAndEndsTheLine",
     {"started", "started", "started", "started OKAY"},
     {"send E", "status Erase start !", "beep", "dialog Can not erase!"}},
    {"FifthEraseRequestIsAnsweredAgain",
     {"started", "started", "started", "started", "started"},
     {"send E", "status Erase start !", "purge"}},
};

INSTANTIATE_TEST_SUITE_P(Lines, Rules, ::testing::ValuesIn(kRuleCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Engine, ArmingStartsTheCountsAfresh) {
    engine.Arm();
    Feed("OKAY\r\nstarted\r\n");
    EXPECT_EQ(engine.OkayCount(), 1);
    EXPECT_EQ(engine.EraseCount(), 1);
    engine.Arm();
    EXPECT_EQ(engine.OkayCount(), 0);
    EXPECT_EQ(engine.EraseCount(), 0);
    TakeLog();
    Feed("OKAY\r\n");
    EXPECT_THAT(TakeLog(), ElementsAre("send L", "status Download start", "purge"));
}

// A purge drops the unfinished text of the delivery it was made in: the
// board's next line does not start with stale bytes.
TEST_F(Engine, APurgeDropsTheTextBeingCarried) {
    engine.Arm();
    Feed("OKAY\r\nhalf a li");
    EXPECT_EQ(engine.PartialLine(), "");
    Feed("ne\r\n");
    EXPECT_THAT(TakeLog(), ElementsAre("send L", "status Download start", "purge"));
}

TEST_F(Engine, ASuccessfulTransferInOrder) {
    face.imageText = "S1AB\nS9\n";
    engine.Arm();
    Feed("OKAY\r\n");
    TakeLog();
    Feed("Now\r\n");
    EXPECT_EQ(face.wire, std::string("S1\xAB\rS9\r"));
    EXPECT_THAT(TakeLog(), ElementsAre("load", "starting 2 records 7 bytes", "streamed", "beep",
                                       "dialog Transfer Compelete (file open)", "purge", "disarmed", "ended",
                                       "purge"));
    EXPECT_FALSE(engine.DownloadMode());
    EXPECT_EQ(engine.OkayCount(), 0);
    EXPECT_EQ(engine.EraseCount(), 0) << "kept until the next arming";
}

// "Transfer Compelete" is modal: the board's closing line, handed in while
// it is open, still meets the armed dialogue.
TEST_F(Engine, LinesWhileTheFinalDialogIsOpenAreHandledArmed) {
    face.imageText = "S1AB\n";
    bool armedInside = false;
    face.whileDialogOpen = [&](Dialog which, const std::string&) {
        if (which != Dialog::TransferComplete) return;
        armedInside = engine.DownloadMode();
        Feed("Program complete\r\nafter\r\n");
    };
    engine.Arm();
    Feed("Now\r\n");
    EXPECT_TRUE(armedInside);
    EXPECT_THAT(TakeLog(), ElementsAre("load", "starting 1 records 4 bytes", "streamed", "beep",
                                       "dialog Transfer Compelete (file open)", "status Programming complete",
                                       "purge", "purge", "disarmed", "ended", "purge"));
    EXPECT_FALSE(engine.DownloadMode());
}

// One line asking twice ("Now" and "Flash ... rom") gets the image twice; the
// second transfer meets a disarmed engine, as it always has.
TEST_F(Engine, NowAndFlashRomInOneLineSendTheImageTwice) {
    face.imageText = "S1AB\n";
    engine.Arm();
    Feed("Now Flash from rom\r\n");
    EXPECT_EQ(face.wire, std::string("S1\xAB\rS1\xAB\r"));
    Log log = TakeLog();
    EXPECT_EQ(std::count(log.begin(), log.end(), "dialog Transfer Compelete (file open)"), 2);
    EXPECT_EQ(std::count(log.begin(), log.end(), "ended"), 2);
}

struct FailureCase {
    const char* name;
    std::string image;
    std::size_t failAt;  // the send that fails
    const char* dialog;
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class TransferFailure : public Engine, public ::testing::WithParamInterface<FailureCase> {};

// The first byte that does not go out ends the transfer with the text of
// where it was, without a beep; the file is closed first and the download
// stays armed for the board's next request.
TEST_P(TransferFailure, EndsAtTheFirstRefusedByteStillArmed) {
    const FailureCase& c = GetParam();
    face.imageText = c.image;
    face.failSendAt = c.failAt;
    engine.Arm();
    Feed("OKAY\r\n");
    TakeLog();
    Feed("Now\r\n");
    EXPECT_EQ(face.wire.size(), c.failAt);
    EXPECT_THAT(TakeLog(), ElementsAre("load", ::testing::StartsWith("starting"), "streamed",
                                       std::string("dialog ") + c.dialog, "ended", "purge"));
    EXPECT_TRUE(engine.DownloadMode());
    EXPECT_EQ(engine.OkayCount(), 1);
}

const FailureCase kFailureCases[] = {
    {"FirstTagByte", "S11300\nS9\n", 0, "Transfer Error(first Loop)"},
    {"SecondTagByte", "S11300\nS9\n", 1, "Transfer Error(first Loop)"},
    {"DataByte", "S11300\nS9\n", 3, "Transfer Error(second Loop)"},
    {"RecordEnd", "S11300\nS9\n", 4, "Transfer Error(CR)"},
    {"NextRecordsTag", "S11300\nS9\n", 5, "Transfer Error(first Loop)"},
    {"LastRecordEnd", "S11300\nS9\n", 7, "Transfer Error(CR)"},
};

INSTANTIATE_TEST_SUITE_P(Bytes, TransferFailure, ::testing::ValuesIn(kFailureCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Engine, AnImageThatCannotBeOpenedBeepsAndSendsNothing) {
    face.imageOpens = false;
    engine.Arm();
    Feed("Now\r\n");
    EXPECT_THAT(TakeLog(), ElementsAre("load", "beep", "dialog FILE open Error", "purge"));
    EXPECT_TRUE(face.wire.empty());
    EXPECT_TRUE(engine.DownloadMode());
}

TEST_F(Engine, ARefusedImageNamesItsLineWithTheFileClosedAndSendsNothing) {
    face.imageText = "S1AB\n\nS1XY\n";
    engine.Arm();
    Feed("Flash rom\r\n");
    EXPECT_THAT(TakeLog(), ElementsAre("load", "dialog FILE format Error(line 3)", "purge"));
    EXPECT_TRUE(face.wire.empty());
    EXPECT_TRUE(engine.DownloadMode());
}

struct StepCase {
    const char* name;
    std::string image;
    std::int32_t fileLength;
    long long steps;  // during the transfer and the one at its end
};

void PrintTo(const StepCase& c, std::ostream* out) { *out << c.name; }

class ProgressSteps : public Engine, public ::testing::WithParamInterface<StepCase> {};

TEST_P(ProgressSteps, FollowTheFileLength) {
    face.imageText = GetParam().image;
    face.fileLength = GetParam().fileLength;
    engine.Arm();
    Feed("Now\r\n");
    EXPECT_EQ(face.steps, GetParam().steps);
}

std::string Records(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += "S1000102030405060B\n";
    return text;
}

const StepCase kStepCases[] = {
    {"Empty", "", 0, 1},
    // Under 100 bytes: every counted character steps (2 + 2 + 2, and the end).
    {"Short", "S1AB\n", 5, 7},
    // 495 records of 20 counted characters, file length 9900: a step every
    // 100 characters.
    {"HundredSteps", Records(495), 9900, 100},
    // The file length counts what the records do not (a Ctrl-Z tail).
    {"LongerFileFewerSteps", "S1AB\n", 207, 6 / 3 + 1},
};

INSTANTIATE_TEST_SUITE_P(Files, ProgressSteps, ::testing::ValuesIn(kStepCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The device went away: the text being carried is dropped, the counts start
// again, and the download stays armed for the board's next prompts.
TEST_F(Engine, ALossKeepsTheDownloadArmedAndForgetsTheDialogueSoFar) {
    engine.Arm();
    Feed("OKAY\r\nstarted\r\nOKA");
    engine.PortLost();
    EXPECT_EQ(engine.OkayCount(), 0);
    EXPECT_EQ(engine.EraseCount(), 0);
    EXPECT_TRUE(engine.DownloadMode());
    TakeLog();
    Feed("Y\r\nOKAY\r\n");
    EXPECT_THAT(TakeLog(), ElementsAre("send L", "status Download start", "purge"))
        << "\"Y\" is a line of its own; the next OKAY is the first again";
}

TEST(ImageBytes, HexPairsAndPlans) {
    EXPECT_EQ(download::HexPairToByte('a', 'F'), 0xAF);
    EXPECT_EQ(download::HexPairToByte('0', '9'), 0x09);
    EXPECT_EQ(download::HexPairToByte('G', '1'), 0x01) << "not a digit: 0";
    const ImageFile image = ImageFile::Parse("S1AB\nS3" + std::string(298, '0') + "\nS9\n");
    const download::TransferPlan plan = download::PlanTransfer(image);
    EXPECT_EQ(plan.records, 3u);
    EXPECT_EQ(plan.wireBytes, 4u + (2 + 149 + 1) + 3);
}

}  // namespace
