/*
 * Drives whole image transfers through the form: a test puts an image in the work directory, arms
 * the download and delivers the monitor's "Now", then compares what was written and purged, the
 * dialogs, the beeps and the bar's steps. The image has to be in place before "Now" arrives.
 * Counters are noted after arming, so that only the transfer's own share is compared. Tables of
 * cases cover good images, malformed ones, a device that stops taking bytes, and the number of
 * progress steps; single tests cover the order at completion, failing files, a retry and the bar's
 * wrap.
 */
#include <sys/stat.h>
// The image transfer over the fake device: image files against the exact
// bytes on the wire, the dialogs, the progress bar and the armed state.
#include <ostream>
#include <string>
#include <vector>

#include <QDir>
#include <QPushButton>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "window-qt/ConsoleMemo.h"
#include "tests/window-qt/DownloadFixture.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace std::string_literals;

const QString kComplete = QStringLiteral("Transfer Compelete");

// `count` records of 16 digits each, every one 20 bytes with CR LF ends.
std::string CrLfImage(int count) {
    std::string image;
    for (int i = 0; i < count; ++i) image += "S1000102030405060B\r\n";
    return image;
}

// Runs through 22 digits, both letter cases included, and starts over; an even count gives whole
// pairs, as a good record needs.
std::string HexDigits(std::size_t count) {
    std::string digits;
    for (std::size_t i = 0; i < count; ++i) digits.push_back("0123456789abcdefABCDEF"[i % 22]);
    return digits;
}

// Works out the expected wire bytes apart from the code under test: "0123" gives 0x01 0x23. The
// loop needs two digits a turn, so an odd last one would be left out.
std::string BytesOfDigits(const std::string& digits) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return bytes;
}

class ImageTransfer : public DownloadFixture {
protected:
    // Arms the dialogue and has the monitor ask for the image.
    void ArmAndTransfer() {
        Arm();
        // Drops what arming put in the trace, so that the next TakeTrace() starts with the
        // transfer.
        TakeTrace();
        beepsBefore = fake.beeps;
        stepsBefore = BarSteps();
        Receive("Now\r\n");
    }

    // The download stays armed, as after every failed transfer.
    void ExpectStillArmed() {
        // Armed means that Connect stays disabled and another "Now" can start the transfer again;
        // the image file must be closed by then, since each try opens it anew.
        EXPECT_TRUE(form->downloadMode());
        EXPECT_FALSE(form->Connect->isEnabled());
        EXPECT_FALSE(ImageFileOpen());
    }

    int beepsBefore = 0;
    long long stepsBefore = 0;
};

// PrintTo makes a failure show the case's name in place of its raw bytes.
struct WireCase {
    std::string name;
    std::string file;
    std::string wire;
    friend void PrintTo(const WireCase& c, std::ostream* os) { *os << c.name; }
};

class ImageOnTheWire : public ImageTransfer, public ::testing::WithParamInterface<WireCase> {};

TEST_P(ImageOnTheWire, SendsEachRecordAndCompletes) {
    const WireCase& c = GetParam();
    WriteImage(c.file);
    ArmAndTransfer();

    Trace expected;
    // The records' bytes are expected as one entry in the trace. An image without records writes
    // nothing, so it has no entry at all, not an empty one.
    if (!c.wire.empty()) expected.push_back(c.wire);
    expected.insert(expected.end(), {kPurge, kPurge});  // the transfer's, then the rule's
    EXPECT_EQ(TakeTrace(), expected);
    ASSERT_THAT(dialogs->Texts(), ElementsAre(kComplete));
    EXPECT_EQ(dialogs->seen[0].beepsBefore, beepsBefore + 1);
    EXPECT_FALSE(form->downloadMode());
    EXPECT_TRUE(form->Connect->isEnabled());
    EXPECT_FALSE(ImageFileOpen());
}

// The s suffix keeps the zero bytes, at which a plain literal would be cut off. In CrLf the ten
// characters of "S11300007C" become seven bytes: two tag characters as they are, four bytes from
// eight digits, and a CR.
std::vector<WireCase> WireCases() {
    // With its tag the record is 300 characters long, and 2 + 149 + 1 = 152 bytes on the wire.
    const std::string longDigits = HexDigits(298);
    return {
        {"CrLf", "S11300007C\r\n", "S1\x13\x00\x00\x7C\r"s},
        {"LowerCase", "s11300007c\r\n", "s1\x13\x00\x00\x7C\r"s},
        {"EveryDigit", "XY0123456789abcdefABCDEF\n", "XY\x01\x23\x45\x67\x89\xAB\xCD\xEF\xAB\xCD\xEF\r"s},
        {"LfOnly", "S0030000FC\nS9030000FC\n", "S0\x03\x00\x00\xFC\rS9\x03\x00\x00\xFC\r"s},
        {"NoFinalNewline", "S1AB\r\nS1030000FC", "S1\xAB\rS1\x03\x00\x00\xFC\r"s},
        {"Record300Long", "S3" + longDigits + "\r\nS9\r\n", "S3" + BytesOfDigits(longDigits) + "\rS9\r"},
        {"CtrlZEndsTheFile", "S1AB\r\n\x1AS2CD\r\nnot a record\r\n", "S1\xAB\r"s},
        {"Empty", "", ""},
        {"OnlyBlankLines", "\r\n\n\r\n", ""},
        {"BlankLinesSendNothing", "\r\n\nS1AB\r\n\r\nS2CD\r\n", "S1\xAB\rS2\xCD\r"s},
        {"TagAlone", "S9\r\n", "S9\r"},
        {"TagIsNotChecked", "\x01\xFF" "00\r\n"s, "\x01\xFF\x00\r"s},
        {"LoneCarriageReturnDropped", "S1A\rB\r\n", "S1\xAB\r"s},
    };
}

// The case name becomes part of the test's name, so it must be unique here and hold no blanks or
// punctuation.
INSTANTIATE_TEST_SUITE_P(Files, ImageOnTheWire, ::testing::ValuesIn(WireCases()),
                         [](const auto& info) { return info.param.name; });

TEST_F(ImageTransfer, CompletionOrder) {
    WriteImage("S1AB\r\n");
    Arm();
    // Raises the count to 1, so that its return to 0 after the dialog can be seen.
    Receive("OKAY\r\n");
    ASSERT_EQ(form->okayCount(), 1);
    // Puts the focus away from the console, so that the last check proves the transfer moved it
    // there.
    form->Quit->setFocus();
    TakeTrace();
    const int beeps = fake.beeps;
    const long long steps = BarSteps();

    // The flags and the count start with values the checks below reject, so a dialog that never
    // opens fails the test.
    struct {
        Trace trace;
        bool armed = false, connectEnabled = true, fileOpen = false;
        int okayCount = -1;
        long long steps = 0;
    } whileOpen;
    // Runs while the dialog is open. Taking the trace here splits it: the record's bytes fall
    // before the dialog, the purges after it.
    dialogs->whileOpen = [&](const QString&) {
        // The values fill the struct by position and must keep the order of its fields.
        whileOpen = {TakeTrace(), form->downloadMode(), form->Connect->isEnabled(), ImageFileOpen(),
                     form->okayCount(), BarSteps()};
    };
    Receive("Now\r\n");

    // Stepped and beeped before the dialog; nothing undone until it closes.
    EXPECT_EQ(whileOpen.trace, Trace{"S1\xAB\r"});
    EXPECT_TRUE(whileOpen.armed);
    EXPECT_FALSE(whileOpen.connectEnabled);
    EXPECT_TRUE(whileOpen.fileOpen);
    EXPECT_EQ(whileOpen.okayCount, 1);
    // The bar's last step is already made when the dialog opens; closing it adds none.
    EXPECT_EQ(whileOpen.steps, BarSteps());
    EXPECT_GT(whileOpen.steps, steps);
    EXPECT_EQ(dialogs->seen.at(0).beepsBefore, beeps + 1);

    EXPECT_EQ(TakeTrace(), (Trace{kPurge, kPurge}));
    EXPECT_EQ(fake.beeps, beeps + 1);
    EXPECT_EQ(form->okayCount(), 0);
    EXPECT_FALSE(form->downloadMode());
    EXPECT_TRUE(form->Connect->isEnabled());
    EXPECT_FALSE(ImageFileOpen());
    EXPECT_EQ(form->focusWidget(), form->RxMemo);
}

TEST_F(ImageTransfer, MissingFile) {
    ArmAndTransfer();
    ASSERT_THAT(dialogs->Texts(), ElementsAre(QStringLiteral("FILE open Error")));
    // A file that cannot be opened beeps before its dialog; a read error or a bad record shows one
    // without a beep.
    EXPECT_EQ(dialogs->seen[0].beepsBefore, beepsBefore + 1);
    EXPECT_EQ(fake.beeps, beepsBefore + 1);
    EXPECT_EQ(TakeTrace(), Trace{kPurge});  // the rule's purge only
    EXPECT_EQ(BarSteps(), stepsBefore);
    ExpectStillArmed();
}

TEST_F(ImageTransfer, ReadError) {
    // A directory opens as a stream on Linux, but reading it fails.
    ASSERT_TRUE(QDir(workDir.path()).mkdir(kImageName));
    ArmAndTransfer();
    ASSERT_THAT(dialogs->Texts(), ElementsAre(QStringLiteral("FILE read Error")));
    ExpectStillArmed();
    ASSERT_TRUE(QDir(workDir.path()).rmdir(kImageName));
    // Forgets the directory's dialog, so that the list below holds the FIFO's alone.
    dialogs->seen.clear();
    TakeTrace();

    // A FIFO in its place neither blocks the window nor passes for an
    // empty image.
    ASSERT_EQ(::mkfifo(WorkPath(kImageName).toLocal8Bit().constData(), 0600), 0);
    // Nobody writes to the FIFO: a plain open for reading would wait for a writer, and a
    // non-blocking one would find the end at once, like an empty file. The counters are noted anew
    // here, so the checks below concern this try only.
    ArmAndTransfer();
    ASSERT_THAT(dialogs->Texts(), ElementsAre(QStringLiteral("FILE read Error")));
    EXPECT_EQ(fake.beeps, beepsBefore);
    EXPECT_EQ(TakeTrace(), Trace{kPurge});
    EXPECT_EQ(BarSteps(), stepsBefore);
    ExpectStillArmed();
}

struct MalformedCase {
    const char* name;
    std::string file;
    int line;
    friend void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.name; }
};

class MalformedImage : public ImageTransfer, public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(MalformedImage, StopsBeforeAnythingIsSent) {
    const MalformedCase& c = GetParam();
    WriteImage(c.file);
    ArmAndTransfer();
    ASSERT_THAT(dialogs->Texts(), ElementsAre(QStringLiteral("FILE format Error(line %1)").arg(c.line)));
    EXPECT_EQ(fake.beeps, beepsBefore);
    // Good records ahead of the bad one are not sent either: BadDigitLate has three of them, and
    // still only the purge is seen.
    EXPECT_EQ(TakeTrace(), Trace{kPurge});
    EXPECT_EQ(BarSteps(), stepsBefore);
    ExpectStillArmed();
}

const MalformedCase kMalformedCases[] = {
    {"OddDigits", "S1123\r\n", 1},
    {"BlankLinesCount", "S1AB\r\n\r\n\nS1XY\r\n", 4},
    {"OneCharacter", "S1AB\r\nS\r\nS2CD\r\n", 2},
    {"OneCharacterLastWithoutNewline", "S1AB\r\nS", 2},
    {"TrailingBlank", "S1AB \r\n", 1},
    {"BadDigitLate", "S1AB\r\nS2CD\r\nS3EF\r\nS9Z0\r\n", 4},
    {"OddLastDigitWithoutNewline", "S1AB\r\nS1ABC", 2},
    {"BadEndOfALongRecord", "S1AB\r\nS3" + HexDigits(298) + "G\r\n", 2},
};

INSTANTIATE_TEST_SUITE_P(Files, MalformedImage, ::testing::ValuesIn(kMalformedCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct StallCase {
    const char* name;
    std::size_t takenBytes;  // bytes the device takes before it stops
    const char* dialog;
    friend void PrintTo(const StallCase& c, std::ostream* os) { *os << c.name; }
};

class DeviceStops : public ImageTransfer, public ::testing::WithParamInterface<StallCase> {};

TEST_P(DeviceStops, TransferErrorLeavesTheDownloadArmed) {
    const StallCase& c = GetParam();
    // Ten bytes, seven for the first record and three for the second. The number of bytes taken is
    // thus also the index of the first one refused.
    const std::string wire = "S1\x13\x00\x00\x7C\rS9\r"s;
    WriteImage("S11300007C\r\nS9\r\n");
    Arm();
    // Makes the count 1, to show below that a failed transfer leaves it alone.
    Receive("OKAY\r\n");
    TakeTrace();
    beepsBefore = fake.beeps;

    // Set after OKAY has been dealt with, so that the bytes counted are the image's.
    StallAfter(c.takenBytes);
    Receive("Now\r\n");

    ASSERT_THAT(dialogs->Texts(), ElementsAre(QString::fromLatin1(c.dialog)));
    EXPECT_EQ(fake.beeps, beepsBefore);
    Trace expected;
    if (c.takenBytes > 0) expected.push_back(wire.substr(0, c.takenBytes));
    expected.push_back(kPurge);  // the rule's; a failed transfer does not purge
    EXPECT_EQ(TakeTrace(), expected);
    EXPECT_EQ(form->okayCount(), 1);
    ExpectStillArmed();
}

// The dialog names the part of the record that was refused. With 5 bytes taken, the next is 0x7C,
// the last data byte; with 6 it is the CR; with 7 it is the second record's 'S', so the tag's
// message comes again.
const StallCase kStallCases[] = {
    {"AtTheFirstTagByte", 0, "Transfer Error(first Loop)"},
    {"AtTheSecondTagByte", 1, "Transfer Error(first Loop)"},
    {"AtTheFirstDataByte", 2, "Transfer Error(second Loop)"},
    {"AtTheLastDataByte", 5, "Transfer Error(second Loop)"},
    {"AtTheCarriageReturn", 6, "Transfer Error(CR)"},
    {"AtTheNextRecordsTag", 7, "Transfer Error(first Loop)"},
    {"AtTheLastCarriageReturn", 9, "Transfer Error(CR)"},
};

INSTANTIATE_TEST_SUITE_P(Bytes, DeviceStops, ::testing::ValuesIn(kStallCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ImageTransfer, AFailedTransferIsRetriedFromTheStart) {
    WriteImage("S1AB\r\nS2CD\r\n");
    Arm();
    // The first record takes exactly four bytes, so the device stops at the second one's tag.
    StallAfter(4);
    Receive("Now\r\n");
    ASSERT_THAT(dialogs->Texts(), ElementsAre(QStringLiteral("Transfer Error(first Loop)")));
    TakeTrace();

    Com1().writeLimit.reset();
    fake.autoAdvance = 0;
    // The download is still armed, so "Now" alone is enough; the first record is sent again,
    // although the device had taken it whole.
    Receive("Now\r\n");
    EXPECT_EQ(TakeTrace(), (Trace{"S1\xAB\rS2\xCD\r"s, kPurge, kPurge}));
    EXPECT_EQ(dialogs->Texts().last(), kComplete);
    EXPECT_FALSE(form->downloadMode());
}

struct ProgressCase {
    const char* name;
    std::string file;
    long long steps;  // during the transfer and the one at its end
    friend void PrintTo(const ProgressCase& c, std::ostream* os) { *os << c.name; }
};

class ProgressSteps : public ImageTransfer, public ::testing::WithParamInterface<ProgressCase> {};

TEST_P(ProgressSteps, FollowTheFileLength) {
    const ProgressCase& c = GetParam();
    WriteImage(c.file);
    ArmAndTransfer();
    ASSERT_THAT(dialogs->Texts(), ElementsAre(kComplete));
    // The difference is used because the bar is not set back between transfers.
    EXPECT_EQ(BarSteps() - stepsBefore, c.steps);
}

// The step size is the file's length / 100, rounded down, and the bar steps each time the count of
// characters goes beyond it. A record counts its characters plus two for the line end. For
// "S1AB\n" that is 5 / 100 = 0, so each of the 4 + 2 characters steps, and the end makes 7.
std::vector<ProgressCase> ProgressCases() {
    std::string lfOnly;
    // 19 bytes a line give 9405 / 100 = 94, a step every 95 characters; 9900 counted characters
    // make 104 steps, and the end makes 105.
    for (int i = 0; i < 495; ++i) lfOnly += "S1000102030405060B\n";
    return {
        {"EmptyFileStepsOnce", "", 1},
        // Shorter than 100 bytes: a step for every counted character.
        {"ShortFile", "S1AB\n", 7},
        // Step size 9900 / 100 = 99: 99 steps for the 9900 counted
        // characters, and one at the end.
        {"CrLfFileOfHundredSteps", CrLfImage(495), 100},
        // 1000 / 100 = 10: a step every 11 characters.
        {"CrLfFile", CrLfImage(50), 1000 / 11 + 1},
        // LF ends are counted as two characters all the same.
        {"LfOnlyCountsLineEndsTwice", lfOnly, 495 * 20 / (495 * 19 / 100 + 1) + 1},
        // The step size counts what lies behind the Ctrl-Z: 207 / 100 = 2.
        {"CtrlZStillCountsTheWholeFile", "S1AB\r\n\x1A" + std::string(200, 'x'), 6 / 3 + 1},
    };
}

INSTANTIATE_TEST_SUITE_P(Files, ProgressSteps, ::testing::ValuesIn(ProgressCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ImageTransfer, TheBarStepsOnAcrossTransfersAndWraps) {
    WriteImage(CrLfImage(495));
    ASSERT_EQ(form->pBar1->value(), 0);
    for (int transfer = 0; transfer < 2; ++transfer) {
        // A completed transfer disarms the download, so each round has to arm it again.
        form->Connect->click();
        Receive("Now\r\n");
        ASSERT_FALSE(form->downloadMode());
    }
    // Step 101 shows 0, so step 200 shows 99.
    EXPECT_EQ(BarSteps(), 200);
    // 100 steps reach the maximum; the 101st starts again from 0.
    EXPECT_EQ(form->pBar1->value(), 99);
}

}  // namespace
