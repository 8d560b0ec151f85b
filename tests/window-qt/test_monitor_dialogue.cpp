// The boot monitor dialogue over the fake device: lines fed as the board
// prints them, answers and purges read back in the order they happened.
#include <ostream>
#include <string>

#include <QDir>
#include <QPushButton>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/window-qt/DownloadFixture.h"

namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

const QString kStartStatus = QStringLiteral("Connected, Press reset key");

// One record, and what it puts on the wire.
constexpr char kImage[] = "S1030000FC\r\n";
const std::string kImageWire("S1\x03\x00\x00\xFC\r", 7);

class MonitorDialogue : public DownloadFixture {};

TEST_F(MonitorDialogue, StartArmsWithoutSendingAnything) {
    ASSERT_TRUE(form->Connect->isEnabled());
    form->Connect->click();
    EXPECT_FALSE(form->Connect->isEnabled());
    EXPECT_TRUE(form->downloadMode());
    EXPECT_EQ(form->okayCount(), 0);
    EXPECT_EQ(form->eraseCount(), 0);
    EXPECT_EQ(Status(), kStartStatus);
    EXPECT_THAT(TakeTrace(), IsEmpty());

    const QStringList consoleBefore = ConsoleLines();
    Receive("any board output\r\n");
    EXPECT_EQ(ConsoleLines(), consoleBefore);
}

TEST_F(MonitorDialogue, IdleLinesGoToTheConsoleAndSetOffNothing) {
    Receive("vmfltot\r\nstarted OKAY\r\nNow\r\n");
    EXPECT_THAT(TakeTrace(), IsEmpty());
    EXPECT_EQ(Status(), kStartStatus);
    EXPECT_THAT(ConsoleLines(), Contains(QStringLiteral("started OKAY")));
    EXPECT_THAT(dialogs->seen, IsEmpty());
}

struct RuleCase {
    const char* name;
    const char* line;
    std::vector<std::string> trace;  // "" stands for a purge
    const char* status;              // null: left as it was
    friend void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }
};

class MonitorRule : public DownloadFixture, public ::testing::WithParamInterface<RuleCase> {};

TEST_P(MonitorRule, AnswersAndPurges) {
    const RuleCase& c = GetParam();
    Arm();
    Receive(std::string(c.line) + "\r\n");
    Trace expected;
    for (const auto& entry : c.trace) expected.push_back(entry.empty() ? kPurge : entry);
    EXPECT_EQ(TakeTrace(), expected);
    EXPECT_EQ(Status(), c.status ? QString::fromLatin1(c.status) : kStartStatus);
    EXPECT_THAT(dialogs->seen, IsEmpty());
    EXPECT_TRUE(form->downloadMode());
}

// The "" entries are purges.
const RuleCase kRuleCases[] = {
    {"Prompt", "Hit any key to stop autoboot: vmfltot", {" ", ""}, "Send 0x20"},
    {"PromptTwiceInOneLine", "vmfltot vmfltot", {" ", ""}, "Send 0x20"},
    {"EraseStarted", "Erase started", {"E", ""}, "Erase start !"},
    {"FirstOkay", "OKAY", {"L", ""}, "Download start"},
    {"ErrorAtAddress", "error: bad address 0x0", {"E", ""}, "Erase start !"},
    {"ErrorAlone", "error", {""}, nullptr},
    {"FlashWithoutRom", "Flash", {""}, nullptr},
    {"ProgramWithoutComplete", "Program", {""}, nullptr},
    {"CompleteAlone", "complete", {}, nullptr},
    {"ProgramComplete", "Program complete", {""}, "Programming complete"},
    {"StartedAndOkay", "started OKAY", {"E", "", "L", ""}, "Download start"},
    {"EveryAnsweringRuleInOrder", "OKAY address error started vmfltot complete Program",
     {" ", "", "E", "", "L", "", "E", "", ""}, "Programming complete"},
    {"CapitalError", "Error address", {}, nullptr},
    {"ErrorInCapitals", "ERROR address", {}, nullptr},
    {"OtherCases", "VMFLTOT Started okay Okay now NOW flash FLASH rom PROGRAM", {}, nullptr},
    {"EmptyLine", "", {}, nullptr},
};

INSTANTIATE_TEST_SUITE_P(Lines, MonitorRule, ::testing::ValuesIn(kRuleCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MonitorDialogue, OnlyTheFirstOkayAfterArmingSendsL) {
    WriteImage("");
    Arm();
    Receive("OKAY\r\n");
    Receive("OKAY OKAY\r\n");
    Receive("OKAY\r\n");
    EXPECT_EQ(TakeTrace(), (Trace{"L", kPurge, kPurge, kPurge}));
    EXPECT_EQ(form->okayCount(), 3);

    // A complete transfer starts the count again, though only arming sends
    // the lines back to the dialogue.
    Receive("Now\r\n");
    EXPECT_EQ(form->okayCount(), 0);
    ASSERT_FALSE(form->downloadMode());
    TakeTrace();

    form->Connect->click();
    Receive("OKAY\r\n");
    Receive("OKAY\r\n");
    EXPECT_EQ(TakeTrace(), (Trace{"L", kPurge, kPurge}));
}

TEST_F(MonitorDialogue, EraseCountSurvivesATransferButNotArming) {
    WriteImage("");
    Arm();
    Receive("started\r\nstarted\r\n");
    EXPECT_EQ(form->eraseCount(), 2);
    Receive("Now\r\n");
    ASSERT_FALSE(form->downloadMode());
    EXPECT_EQ(form->eraseCount(), 2);

    form->Connect->click();
    EXPECT_EQ(form->eraseCount(), 0);
    // "E" for an address error is not counted.
    Receive("error address\r\n");
    EXPECT_EQ(form->eraseCount(), 0);
}

TEST_F(MonitorDialogue, TheFourthStartedWarnsOnceAndEndsItsLine) {
    Arm();
    Receive("started\r\nstarted\r\nstarted\r\n");
    EXPECT_EQ(TakeTrace(), (Trace{"E", kPurge, "E", kPurge, "E", kPurge}));

    const int beeps = fake.beeps;
    Trace traceWhileOpen;
    QString statusWhileOpen;
    dialogs->whileOpen = [&](const QString&) {
        traceWhileOpen = TakeTrace();
        statusWhileOpen = Status();
        // The dialogue stays armed while the warning is up.
        Receive("vmfltot\r\n");
    };
    // Rules 3 to 7 are not tested on the fourth "started" line.
    Receive("started OKAY Now Program complete\r\n");
    ASSERT_EQ(dialogs->Texts(), QStringList{QStringLiteral("Can not erase!")});
    EXPECT_EQ(dialogs->seen[0].beepsBefore, beeps + 1);
    EXPECT_EQ(fake.beeps, beeps + 1);
    EXPECT_EQ(traceWhileOpen, Trace{"E"});
    EXPECT_EQ(statusWhileOpen, QStringLiteral("Erase start !"));
    // The nested prompt, then no purge for the fourth line.
    EXPECT_EQ(TakeTrace(), (Trace{" ", kPurge}));
    EXPECT_EQ(form->eraseCount(), 4);
    EXPECT_EQ(form->okayCount(), 0);
    EXPECT_TRUE(form->downloadMode());
    EXPECT_FALSE(form->Connect->isEnabled());

    dialogs->whileOpen = nullptr;
    Receive("started OKAY\r\n");
    EXPECT_EQ(TakeTrace(), (Trace{"E", kPurge, "L", kPurge}));
    EXPECT_EQ(dialogs->seen.size(), 1u);
    EXPECT_EQ(fake.beeps, beeps + 1);
    EXPECT_EQ(form->eraseCount(), 5);
}

TEST_F(MonitorDialogue, NowAndFlashRomStartTransfers) {
    WriteImage(kImage);
    Arm();
    Receive("Flash\r\n");
    EXPECT_EQ(TakeTrace(), Trace{kPurge});
    EXPECT_THAT(dialogs->seen, IsEmpty());

    Receive("Flash rom ready\r\n");
    EXPECT_EQ(TakeTrace(), (Trace{kImageWire, kPurge, kPurge}));
    EXPECT_THAT(dialogs->Texts(), ElementsAre(QStringLiteral("Transfer Compelete")));
    EXPECT_FALSE(form->downloadMode());

    form->Connect->click();
    Receive("Now\r\n");
    EXPECT_EQ(TakeTrace(), (Trace{kImageWire, kPurge, kPurge}));
    EXPECT_FALSE(form->downloadMode());
}

TEST_F(MonitorDialogue, NowWithFlashRomSendsTheImageTwice) {
    WriteImage(kImage);
    Arm();
    Receive("Now Flash rom\r\n");
    // Each transfer purges as it ends, and so does each rule; the second
    // transfer runs although the first has disarmed the dialogue.
    EXPECT_EQ(TakeTrace(), (Trace{kImageWire, kPurge, kPurge, kImageWire, kPurge, kPurge}));
    EXPECT_THAT(dialogs->Texts(),
                ElementsAre(QStringLiteral("Transfer Compelete"), QStringLiteral("Transfer Compelete")));
    EXPECT_FALSE(form->downloadMode());
    EXPECT_TRUE(form->Connect->isEnabled());
}

TEST_F(MonitorDialogue, ProgrammingCompleteWhileTheFinalDialogIsOpen) {
    WriteImage(kImage);
    Arm();
    bool armedWhileOpen = false;
    dialogs->whileOpen = [&](const QString&) {
        armedWhileOpen = form->downloadMode();
        Receive("Program complete\r\n");
    };
    Receive("Now\r\n");
    EXPECT_TRUE(armedWhileOpen);
    EXPECT_EQ(Status(), QStringLiteral("Programming complete"));
    // The nested line's purge, then the transfer's and the rule's.
    EXPECT_EQ(TakeTrace(), (Trace{kImageWire, kPurge, kPurge, kPurge}));
    EXPECT_FALSE(form->downloadMode());

    // Once the dialog is closed, lines are the console's again.
    dialogs->whileOpen = nullptr;
    form->lblMessage->setText(kStartStatus);
    Receive("Program complete\r\n");
    EXPECT_EQ(Status(), kStartStatus);
    EXPECT_THAT(TakeTrace(), IsEmpty());
    EXPECT_THAT(ConsoleLines(), Contains(QStringLiteral("Program complete")));
}

// A prompt that arrives while "Transfer Compelete" is open starts a nested
// transfer: the download is still armed then.
TEST_F(MonitorDialogue, APromptWhileTheFinalDialogIsOpenStartsANestedTransfer) {
    WriteImage(kImage);
    Arm();
    int opened = 0;
    dialogs->whileOpen = [&](const QString& text) {
        if (text == QStringLiteral("Transfer Compelete") && ++opened == 1) Receive("Now\r\n");
    };
    Receive("Now\r\n");
    dialogs->whileOpen = nullptr;
    EXPECT_THAT(dialogs->Texts(),
                ElementsAre(QStringLiteral("Transfer Compelete"), QStringLiteral("Transfer Compelete")));
    // The inner transfer completes and purges, then its rule; then the outer.
    EXPECT_EQ(TakeTrace(), (Trace{kImageWire + kImageWire, kPurge, kPurge, kPurge, kPurge}));
    EXPECT_FALSE(form->downloadMode());
    EXPECT_TRUE(form->Connect->isEnabled());
}

TEST_F(MonitorDialogue, LinesAfterATransferInTheSameChunkGoToTheConsole) {
    WriteImage(kImage);
    Arm();
    Receive("Now\r\nvmfltot\r\n");
    EXPECT_EQ(TakeTrace(), (Trace{kImageWire, kPurge, kPurge}));
    EXPECT_THAT(ConsoleLines(), Contains(QStringLiteral("vmfltot")));
}

TEST_F(MonitorDialogue, APromptSplitAcrossChunksIsRecognised) {
    Arm();
    Receive("Hit any key: vmf");
    EXPECT_THAT(TakeTrace(), IsEmpty());
    Receive("ltot\r\n");
    EXPECT_EQ(TakeTrace(), (Trace{" ", kPurge}));

    Receive("OK");
    Receive("AY");
    Receive("\r\n");
    EXPECT_EQ(TakeTrace(), (Trace{"L", kPurge}));
}

TEST_F(MonitorDialogue, EveryPurgeDropsTheTextBeingCarried) {
    Arm();
    // No image: "Now" fails to open it and the dialogue stays armed.
    for (const char* line : {"vmfltot", "started", "OKAY", "error", "Now", "Flash", "Program"}) {
        SCOPED_TRACE(line);
        // The purge after the prompt threw away what would have finished
        // "vmf": the rest that arrives later must not complete a prompt.
        Receive(std::string(line) + "\r\nvmf");
        ASSERT_THAT(TakeTrace(), Contains(kPurge));
        Receive("ltot\r\n");
        EXPECT_THAT(TakeTrace(), IsEmpty());
    }
    ASSERT_TRUE(form->downloadMode());
    Receive("vmfltot\r\n");
    EXPECT_EQ(TakeTrace(), (Trace{" ", kPurge}));
}

}  // namespace
