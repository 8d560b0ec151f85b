// The console over the fake: lines shown, the 500-line limit, typed keys.
#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QPushButton>
#include <QScreen>
#include <QTextCursor>
#include <QTextDocument>
#include <QTest>

#include "window-qt/ConsoleMemo.h"
#include "window-qt/DisplayText.h"
#include "tests/console/ConsoleKeys.h"
#include "tests/window-qt/FormFixture.h"
#include "tests/window-qt/TypeKey.h"

namespace {

class ConsoleTest : public FormFixture {
protected:
    void SetUp() override {
        FormFixture::SetUp();
        CreateForm();
    }
};

TEST_F(ConsoleTest, ChunksBecomeLines) {
    Receive("OK\r\n");
    Receive("\r\r");
    Receive("\n\r");
    Receive(std::string_view("A\0B\r", 4));
    Receive("x\ry");
    EXPECT_EQ(ConsoleLines(), (QStringList{"", "OK", "", "", "", "AB", "x"}));
    EXPECT_EQ(form->partialLine(), "y");
    Receive("z\r");
    EXPECT_EQ(ConsoleLines().last(), QStringLiteral("yz"));
}

TEST_F(ConsoleTest, TextWithoutCarriageReturnIsHandedOnAtTheBound) {
    // Stated as a number: the bound is documented as 4096 bytes.
    constexpr int kMax = 4096;
    form->btnOpenFile->click();
    const std::string endless(10000, 'x');
    for (std::size_t at = 0; at < endless.size(); at += 1000) Receive(endless.substr(at, 1000));
    Receive("\r");
    const QStringList lines = ConsoleLines();
    ASSERT_GE(lines.size(), 3);
    EXPECT_EQ(lines[lines.size() - 3].size(), kMax);
    EXPECT_EQ(lines[lines.size() - 2].size(), kMax);
    EXPECT_EQ(lines.last().size(), 10000 - 2 * kMax);
    // Nothing dropped: the capture holds every byte.
    form->btnCloseFile->click();
    std::string expected = std::string(kMax, 'x') + "\r\n" + std::string(kMax, 'x') + "\r\n" +
                           std::string(10000 - 2 * kMax, 'x') + "\r\n";
    EXPECT_EQ(ReadWorkFile("ghc"), expected);
}

TEST_F(ConsoleTest, LineSplitAcrossTwoDeliveriesAtEveryPositionArrivesWhole) {
    const std::string line = "Hello from the board, 57600 8N1\r\n";
    for (std::size_t cut = 0; cut <= line.size(); ++cut) {
        Receive(line.substr(0, cut));
        Receive(line.substr(cut));
        ASSERT_EQ(ConsoleLines().last(), QStringLiteral("Hello from the board, 57600 8N1")) << "cut at " << cut;
    }
    EXPECT_EQ(ConsoleLines().size(), static_cast<int>(line.size()) + 2);
}

TEST_F(ConsoleTest, EmptiedWhenMoreThan500RowsCountingWrappedRows) {
    // 499 lines after the initial empty one: 500, kept.
    std::string chunk;
    for (int i = 1; i < 500; ++i) chunk += "line " + std::to_string(i) + "\r\n";
    for (std::size_t at = 0; at < chunk.size(); at += 1500) Receive(chunk.substr(at, 1500));
    EXPECT_EQ(form->RxMemo->LineCount(), 500);
    EXPECT_EQ(ConsoleLines().last(), QStringLiteral("line 499"));
    // One more: 501, and the console is emptied, the new line with it.
    Receive("one more\r\n");
    EXPECT_EQ(form->RxMemo->LineCount(), 0);
    EXPECT_TRUE(form->RxMemo->toPlainText().isEmpty());

    // A line that wraps counts as the rows it takes.
    const std::string wide(300, 'w');
    Receive(wide + "\r");
    const int rows = form->RxMemo->LineCount();
    EXPECT_GE(rows, 2);
    std::string fill;
    for (int i = rows; i < 500; ++i) fill += "f\r";
    Receive(fill);
    EXPECT_EQ(form->RxMemo->LineCount(), 500);
    Receive("g\r");
    EXPECT_EQ(form->RxMemo->LineCount(), 0);
}

// After each chunk only the rows that changed are drawn (the rest of the
// view moves by a copy): what is then on the screen must be what a paint of
// the whole window draws, through scrolling, wrapped rows and the emptying
// at the limit.
TEST_F(ConsoleTest, WhatIsOnScreenAfterEachChunkIsWhatAWholePaintDraws) {
    form->RxMemo->setCursorWidth(0);  // a blinking cursor is not the console's text
    const auto onScreen = [&] { return form->screen()->grabWindow(form->winId()).toImage(); };
    const auto whole = [&] { return form->grab().toImage(); };
    ASSERT_FALSE(onScreen().isNull()) << "the platform keeps no window image to read";
    int line = 0;
    for (int chunk = 0; chunk < 90; ++chunk) {
        std::string bytes;
        for (int i = 0; i < 1 + chunk % 7; ++i, ++line)
            bytes += "line " + std::to_string(line) + std::string(static_cast<std::size_t>(line % 13) * 9, '=') + "\r\n";
        Receive(bytes);
        const QImage shown = onScreen();
        const QImage drawn = whole();
        ASSERT_EQ(shown.size(), drawn.size());
        ASSERT_TRUE(shown.convertToFormat(QImage::Format_RGB32) == drawn.convertToFormat(QImage::Format_RGB32))
            << "chunk " << chunk << ", " << form->RxMemo->LineCount() << " rows";
    }
}

// The rows are counted once as lines come; a change above them (text typed
// into an earlier line) or a narrower console counts them again.
TEST_F(ConsoleTest, TheRowCountFollowsChangesAboveTheNewestLineAndTheWidth) {
    Receive("one\r\ntwo\r\nthree\r\n");
    EXPECT_EQ(form->RxMemo->LineCount(), 4);
    QTextCursor top(form->RxMemo->document());
    top.insertText(QString(300, QLatin1Char('w')));
    const int wrapped = form->RxMemo->LineCount();
    EXPECT_GT(wrapped, 4);
    Receive("four\r\n");
    EXPECT_EQ(form->RxMemo->LineCount(), wrapped + 1);
    form->RxMemo->resize(form->RxMemo->width() / 2, form->RxMemo->height());
    EXPECT_GT(form->RxMemo->LineCount(), wrapped + 1);
}

TEST_F(ConsoleTest, LinesDuringADownloadReachOnlyTheDialogue) {
    const QString before = form->RxMemo->toPlainText();
    form->Connect->click();
    Receive("board says hello\r\n");
    EXPECT_EQ(form->RxMemo->toPlainText(), before);
    Receive("Hit space: vmfltot\r\n");
    EXPECT_EQ(TakeSent(), " ");  // the dialogue got it
    EXPECT_EQ(form->RxMemo->toPlainText(), before);
}

TEST_F(ConsoleTest, PurgeAfterAPromptDropsTheCarriedText) {
    form->Connect->click();
    // The prompt's answer purges the input queue, which held the rest of
    // "OK"; a later "AY" must not complete a bogus "OKAY".
    Receive("vmfltot\rOK");
    EXPECT_EQ(TakeSent(), " ");
    EXPECT_EQ(form->partialLine(), "");
    Receive("AY\r");
    EXPECT_EQ(TakeSent(), "");
    Receive("OKAY\r");
    EXPECT_EQ(TakeSent(), "L");
}

TEST_F(ConsoleTest, BoardTextIsShownLiterally) {
    Receive("<b>bold</b> &amp; <img src=x>\r");
    EXPECT_EQ(ConsoleLines().last(), QStringLiteral("<b>bold</b> &amp; <img src=x>"));
    Receive("tab\there\x1b[2J\r");
    EXPECT_EQ(ConsoleLines().last(), QStringLiteral("tab\there\u241b[2J"));
    Receive("caf\xc3\xa9 \xff\xfe!\r");  // UTF-8 and two stray bytes
    EXPECT_EQ(ConsoleLines().last(), QStringLiteral("caf\u00e9 \u00ff\u00fe!"));
    Receive("a\xe2\x80\xa8" "b\r");  // a Unicode line separator breaks nothing
    EXPECT_EQ(ConsoleLines().last(), QStringLiteral("a\u2424b"));
    // Nor do U+FDD0 and U+FDD1, which Qt's text document takes for the start
    // and end of a frame (found by tests/fuzz): one line, one block.
    const int blocks = form->RxMemo->document()->blockCount();
    Receive("a\xef\xb7\x90" "b\xef\xb7\x91" "c\r");
    EXPECT_EQ(form->RxMemo->document()->blockCount(), blocks + 1);
    EXPECT_EQ(ConsoleLines().last(), QStringLiteral("a\ufffdb\ufffdc"));
}

TEST(DisplayTextTest, EveryByteThatIsNotUtf8IsOneCharacter) {
    struct Row {
        std::string bytes;
        QString shown;
    };
    const Row rows[] = {
        {"plain", QStringLiteral("plain")},
        {"\xed\x95\x9c", QStringLiteral("\ud55c")},           // a Korean syllable
        {"\xc3", QStringLiteral("\u00c3")},                   // truncated sequence
        {"\xc0\xaf", QStringLiteral("\u00c0\u00af")},         // overlong form
        {"\xed\xa0\x80", QStringLiteral("\u00ed\u00a0\ufffd")},  // a surrogate
        {"\x01\x7f", QStringLiteral("\u2401\u2421")},
        {"\xef\xb7\x90", QStringLiteral("\ufffd")},  // Qt's frame markers (found by tests/fuzz)
        {"\xef\xb7\x91", QStringLiteral("\ufffd")},
        {"\xef\xb7\x92\xef\xbf\xbc", QStringLiteral("\ufdd2\ufffc")},  // other specials are shown as they are
        {"\xf0\x9f\x98\x80", QString::fromUtf8("\xf0\x9f\x98\x80")},
    };
    for (const auto& r : rows) EXPECT_EQ(DisplayText(r.bytes), r.shown) << r.bytes;
}

TEST_F(ConsoleTest, TypedKeysAreSentAsBytesAndStillEdit) {
    form->RxMemo->setFocus();
    form->RxMemo->moveCursor(QTextCursor::End);
    QTest::keyClick(form->RxMemo, Qt::Key_A);
    QTest::keyClick(form->RxMemo, Qt::Key_Return);
    QTest::keyClick(form->RxMemo, Qt::Key_B);
    QTest::keyClick(form->RxMemo, Qt::Key_Backspace);
    EXPECT_EQ(TakeSent(), "a\r\x62\x08");
    EXPECT_TRUE(form->RxMemo->toPlainText().endsWith(QStringLiteral("a\n")));

    // Ctrl-C is sent as 0x03 and still copies the selection.
    QApplication::clipboard()->clear();
    form->RxMemo->selectAll();
    QTest::keyClick(form->RxMemo, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(TakeSent(), "\x03");
    EXPECT_EQ(QApplication::clipboard()->text(), form->RxMemo->toPlainText());

    // A character outside ASCII goes out as its UTF-8 bytes, one send each.
    form->RxMemo->moveCursor(QTextCursor::End);
    fake.ClearCalls();
    QKeyEvent e(QEvent::KeyPress, 0, Qt::NoModifier, QStringLiteral("\u00e9"));
    QApplication::sendEvent(form->RxMemo, &e);
    EXPECT_EQ(TakeSent(), "\xc3\xa9");
    EXPECT_EQ(fake.CountCalls("WriteFile"), 2);
    // So is text from an input method.
    QInputMethodEvent ime;
    ime.setCommitString(QStringLiteral("\ud55c"));
    QApplication::sendEvent(form->RxMemo, &ime);
    EXPECT_EQ(TakeSent(), "\xed\x95\x9c");
    EXPECT_TRUE(form->RxMemo->toPlainText().endsWith(QStringLiteral("\u00e9\ud55c")));

    // Tab moves the focus and is not sent.
    QTest::keyClick(form->RxMemo, Qt::Key_Tab);
    EXPECT_EQ(TakeSent(), "");
    EXPECT_EQ(QApplication::focusWidget(), static_cast<QWidget*>(form->btnOpenFile));
}

// The console's key table (tests/console/ConsoleKeys.h), which the Windows
// window's robot types too: each key goes to the widget with the focus, as
// a keyboard's do; the board gets the table's bytes, the focus is where the
// table says, and the window stays open.
TEST_F(ConsoleTest, TheKeyTableSendsTheSameBytesAsTheWindowsWindowAndTheWindowStaysOpen) {
    form->activateWindow();
    form->RxMemo->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == form->RxMemo; }, 5000));
    TakeSent();
    for (const consolekeys::Row& row : consolekeys::Table()) {
        QWidget* to = QApplication::focusWidget();
        ASSERT_NE(to, nullptr) << row.name;
        TypeKey(to, row);
        EXPECT_EQ(TakeSent(), row.sent) << row.name;
        EXPECT_EQ(QApplication::focusWidget(),
                  row.focusInConsole ? static_cast<QWidget*>(form->RxMemo) : static_cast<QWidget*>(form->btnOpenFile))
            << row.name;
        ASSERT_TRUE(form->isVisible()) << "closed by " << row.name;
    }
}

}  // namespace
