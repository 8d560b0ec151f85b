// The board's line going away and coming back during a download: a board
// whose USB console re-enumerates at every reset, and a cable pulled in the
// middle of the image. The board checks what it programmed at the end.
#include "tests/e2e/EndToEndFixture.h"

namespace {

using namespace e2e;
using namespace std::chrono_literals;

const QString kLost = QStringLiteral("COM1 lost: waiting for it to return");
const QStringList kTransferErrors = {QStringLiteral("Transfer Error(first Loop)"),
                                     QStringLiteral("Transfer Error(second Loop)"),
                                     QStringLiteral("Transfer Error(CR)")};

class PortLossEndToEnd : public DownloadEndToEnd {
protected:
    bool WaitStatus(const QString& text, int ms = 10000) {
        return QTest::qWaitFor([&] { return form->lblMessage->text() == text; }, ms);
    }

    // The board's flash holds the image, written by one complete transfer
    // after the ones the loss cut short.
    void ExpectFlashIsTheImage(const Image& image) {
        form.reset();
        ASSERT_EQ(board.Quit(), 0);
        auto summary = board.Summary();
        EXPECT_EQ(summary["checksum_errors"], "0");
        EXPECT_EQ(summary["end_records"], "1");
        EXPECT_TRUE(board.FlashImage() == image.data) << "the flash holds exactly the image's data";
    }
};

// Armed, then the board resets and its console re-enumerates: the download
// stays armed and the prompts after the return drive it as usual, also when
// the board had already been told to load ("L") before it went away.
TEST_F(PortLossEndToEnd, AnArmedDownloadCompletesAfterTheBoardComesBackOnANewNode) {
    const Image image = MakeImage({"--type", "3", "--size", "4K", "--record-bytes", "32"});
    ASSERT_NO_FATAL_FAILURE(OpenAndArm({"--unplug-after", "0", "--replug-after", "300"}));
    ASSERT_TRUE(board.Reset());  // pulled right after it took the "L"
    ASSERT_TRUE(WaitStatus(kLost));
    EXPECT_TRUE(form->downloadMode()) << "still armed";
    EXPECT_FALSE(form->Connect->isEnabled());
    ASSERT_TRUE(WaitStatus(kConnected));
    EXPECT_TRUE(dialogs.seen.empty()) << "no dialog for either";

    ASSERT_TRUE(board.Reset());
    WaitForTheEnd({kTransferDone}, 60s);
    EXPECT_FALSE(form->downloadMode());
    EXPECT_EQ(services.beeps, 2) << "one for the loss, one for the transfer's end";
    ExpectFlashIsTheImage(image);
}

// Pulled mid-image: the transfer stops at the first byte that cannot go out,
// with its error dialog and at once (no time-out), the dialogue stays armed,
// and the board's next prompts after the return send the image again from
// its start.
TEST_F(PortLossEndToEnd, ATransferCutByTheLossIsSentAgainWholeAfterTheReturn) {
    // The pseudo-terminal takes bytes long before the board reads them, so
    // the tool can run that far ahead of a board that reads late (a busy
    // machine): only an image longer than the cut and that much together is
    // sure to be still going out when the cable goes.
    // That many bytes of data make a quarter more on the wire.
    constexpr std::size_t kCut = 3000;
    const std::size_t ahead = PtyPair::SlaveCapacity();
    ASSERT_GT(ahead, 0u);
    const std::string kib = std::to_string((kCut + ahead) / 1024 + 1) + "K";
    const Image image = MakeImage({"--type", "3", "--size", kib, "--record-bytes", "32"});
    ASSERT_GT(tooltest::WireImage(image.file).size(), kCut + ahead) << "the tool could hand over all of it before the cut";
    bool lostWhileErrorOpen = false, backWhileErrorOpen = false;
    whileDialogOpen = [&](const QString& text) {
        // The board's completion line, as the tests without a loss wait for
        // it: the last records may still be on their way to the board.
        if (text == kTransferDone) programmedWhileOpen = WaitStatus(kProgrammed, 20000);
        if (!kTransferErrors.contains(text)) return;
        // Nothing hangs while the dialog is open: the polls go on in its loop.
        lostWhileErrorOpen = WaitStatus(kLost);
        backWhileErrorOpen = WaitStatus(kConnected);
    };
    ASSERT_NO_FATAL_FAILURE(OpenAndArm({"--unplug-after", std::to_string(kCut), "--replug-after", "300"}));
    ASSERT_TRUE(board.Reset());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialogs.seen.empty(); }, 30000));
    ASSERT_TRUE(kTransferErrors.contains(dialogs.seen.front().text)) << dialogs.seen.front().text.toStdString();
    EXPECT_EQ(dialogs.seen.front().beepsBefore, 0) << "transfer errors come without a beep";
    EXPECT_TRUE(lostWhileErrorOpen);
    EXPECT_TRUE(backWhileErrorOpen);
    EXPECT_TRUE(form->downloadMode()) << "still armed after the failed transfer";

    ASSERT_TRUE(board.Reset());
    WaitForTheEnd({dialogs.seen.front().text, kTransferDone}, 60s);
    EXPECT_TRUE(programmedWhileOpen) << "the board took the whole image and said so";
    ExpectFlashIsTheImage(image);
    EXPECT_EQ(board.Summary()["unplugs"], "1");
}

// The line goes and comes back while "Transfer Compelete" is open: closing
// the dialog still ends the download, and the port works afterwards.
TEST_F(PortLossEndToEnd, ALossWhileTheFinalDialogIsOpenHangsNothing) {
    const Image image = MakeImage({"--type", "1", "--size", "1K", "--record-bytes", "32"});
    bool programmed = false, lost = false, back = false;
    whileDialogOpen = [&](const QString& text) {
        if (text != kTransferDone) return;
        programmed = WaitStatus(kProgrammed);
        board.Command("unplug");
        lost = WaitStatus(kLost);
        board.Command("plug");
        back = WaitStatus(kConnected);
    };
    ASSERT_NO_FATAL_FAILURE(RunDownload({}, {kTransferDone}, 60s));
    EXPECT_TRUE(programmed);
    EXPECT_TRUE(lost);
    EXPECT_TRUE(back);
    EXPECT_FALSE(form->downloadMode());
    EXPECT_TRUE(form->Connect->isEnabled());

    // The console is live again on the new node.
    ASSERT_TRUE(board.Command("say hello after the return"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return form->RxMemo->toPlainText().contains("hello after the return"); }, 10000));
    ExpectFlashIsTheImage(image);
}

}  // namespace
