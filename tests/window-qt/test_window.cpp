// The main window over the fake: start-up, the layout, Quit and the close box.
#include <QApplication>
#include <QFontInfo>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QWindow>

#include "window-qt/Application.h"
#include "window-qt/ConsoleMemo.h"
#include "window-qt/ProgressBar.h"
#include "tests/window-qt/FormFixture.h"

namespace {

using WindowTest = FormFixture;

TEST_F(WindowTest, OpensCom1AndSaysConnectedWithoutBeep) {
    CreateForm();
    EXPECT_EQ(form->lblMessage->text(), QStringLiteral("Connected, Press reset key"));
    EXPECT_EQ(fake.beeps, 0);
    EXPECT_TRUE(form->SerialDriver->IsOpen());
    EXPECT_TRUE(dialogs->seen.empty());

    // The port opened is COM1 at 57600 baud, polled every 50 ms.
    const auto open = std::find_if(fake.calls.begin(), fake.calls.end(), [](const auto& c) { return c.name == "CreateFile"; });
    ASSERT_NE(open, fake.calls.end());
    EXPECT_EQ(open->text, "\\\\.\\COM1");
    EXPECT_EQ(Com1().dcb.BaudRate, 57600u);
    EXPECT_TRUE(fake.TimerActive(form->SerialDriver->NotifyWindow(), 1));
    EXPECT_EQ(fake.timers.at({form->SerialDriver->NotifyWindow(), 1}), 50u);
    EXPECT_FALSE(form->downloadMode());
    EXPECT_FALSE(form->captureOn());
}

TEST_F(WindowTest, MissingOrBusyPortGivesOneBeepAndNoDialog) {
    for (bool missing : {true, false}) {
        SCOPED_TRACE(missing ? "missing" : "busy");
        fake.beeps = 0;
        if (missing) {
            Com1().exists = false;
        } else {
            Com1().exists = true;
            Com1().openRefused = true;
        }
        CreateForm();
        EXPECT_EQ(form->lblMessage->text(), QStringLiteral("Error: could not connect"));
        EXPECT_EQ(fake.beeps, 1);
        EXPECT_FALSE(form->SerialDriver->IsOpen());
        QTest::qWait(30);  // a dialog would show up within the watcher's period
        EXPECT_TRUE(dialogs->seen.empty());

        // Typing still edits the console and sends nothing.
        form->RxMemo->setFocus();
        QTest::keyClick(form->RxMemo, Qt::Key_A);
        EXPECT_TRUE(form->RxMemo->toPlainText().contains(QLatin1Char('a')));
        EXPECT_TRUE(Com1().tx.empty());

        // Quit after a failed open ends the tool normally.
        form->Quit->click();
        EXPECT_FALSE(form->isVisible());
        form.reset();
    }
}

struct ControlRow {
    const char* name;
    QRect geometry;
    const char* caption;
};

// The window layout, control by control.
const ControlRow kLayout[] = {
    {"Label1", {16, 80, 98, 13}, "Output Message"},
    {"lblMessage", {16, 104, 266, 13}, nullptr},
    {"Label2", {440, 16, 196, 96}, "Orba"},
    {"Connect", {16, 16, 105, 49}, "Start"},
    {"Quit", {136, 16, 105, 49}, "Quit"},
    {"pBar1", {1, 125, 647, 16}, nullptr},
    {"Panel1", {0, 144, 649, 351}, nullptr},
    {"RxMemo", {1, 1, 647, 349}, nullptr},
    {"btnOpenFile", {304, 16, 97, 49}, "Open File"},
    {"btnCloseFile", {304, 72, 97, 49}, "Close File"},
};

TEST_F(WindowTest, LayoutMatchesTheTable) {
    CreateForm();
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Monitoring(for Orba)"));
    EXPECT_EQ(form->size(), QSize(650, 497));
    EXPECT_EQ(form->minimumSize(), form->maximumSize());  // not resizable
    EXPECT_FALSE(form->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(form->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_TRUE(form->windowFlags().testFlag(Qt::WindowSystemMenuHint));
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_LE((form->frameGeometry().center() - screen.center()).manhattanLength(), 2);

    for (const auto& row : kLayout) {
        SCOPED_TRACE(row.name);
        auto* widget = form->findChild<QWidget*>(QString::fromLatin1(row.name));
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(widget->geometry(), row.geometry);
        if (!row.caption) continue;
        if (auto* button = qobject_cast<QPushButton*>(widget)) {
            EXPECT_EQ(button->text(), QString::fromLatin1(row.caption));
        } else if (auto* label = qobject_cast<QLabel*>(widget)) {
            EXPECT_EQ(label->text(), QString::fromLatin1(row.caption));
        } else {
            ADD_FAILURE() << "no caption to compare";
        }
    }
    EXPECT_EQ(form->RxMemo->parentWidget(), form->Panel1);

    // Fonts: the Korean family asked for everywhere, 13-pixel characters;
    // the product name 96 pixels, bold, teal; the status line blue.
    EXPECT_EQ(form->font().families().value(0), QStringLiteral("굴림체"));
    EXPECT_EQ(form->font().pixelSize(), 13);
    EXPECT_EQ(form->lblMessage->font().pixelSize(), 13);
    EXPECT_EQ(form->lblMessage->palette().color(QPalette::WindowText), QColor(0, 0, 255));
    EXPECT_EQ(form->Label2->font().pixelSize(), 96);
    EXPECT_TRUE(form->Label2->font().bold());
    EXPECT_EQ(form->Label2->palette().color(QPalette::WindowText), QColor(0, 128, 128));
    // Where the family itself is missing, a real font renders Korean text.
    EXPECT_TRUE(QFontMetrics(form->font()).inFont(QChar(0xAD74)));

    // The progress bar: 0 to 100, step 1.
    EXPECT_EQ(form->pBar1->minimum(), 0);
    EXPECT_EQ(form->pBar1->maximum(), 100);
    EXPECT_EQ(form->pBar1->Step(), 1);

    // The console: wraps, vertical scroll bar only, one empty line.
    EXPECT_EQ(form->RxMemo->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    EXPECT_EQ(form->RxMemo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(form->RxMemo->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_FALSE(form->RxMemo->isReadOnly());
    EXPECT_EQ(form->RxMemo->LineCount(), 1);

    // The status line never shows its layout caption.
    EXPECT_EQ(form->lblMessage->text(), QStringLiteral("Connected, Press reset key"));
}

TEST_F(WindowTest, TabOrderRunsStartQuitConsoleOpenClose) {
    CreateForm();
    const QList<QWidget*> expected = {form->Connect, form->Quit, form->RxMemo, form->btnOpenFile, form->btnCloseFile};
    form->Connect->setFocus();
    for (int i = 0; i < expected.size(); ++i) {
        QWidget* next = expected[(i + 1) % expected.size()];
        QWidget* cur = expected[i];
        cur->setFocus();
        QApplication::processEvents();
        ASSERT_EQ(QApplication::focusWidget(), cur);
        QTest::keyClick(cur, Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), next) << "after " << cur->objectName().toStdString();
    }
    EXPECT_EQ(form->pBar1->focusPolicy(), Qt::NoFocus);
}

TEST_F(WindowTest, QuitClosesThePortThenTheWindow) {
    CreateForm();
    const auto window = form->SerialDriver->NotifyWindow();
    fake.ClearCalls();
    form->Quit->click();
    EXPECT_FALSE(form->SerialDriver->IsOpen());
    EXPECT_FALSE(fake.TimerActive(window, 1));
    EXPECT_EQ(fake.CallNames(), (std::vector<std::string>{"KillTimer", "CloseHandle"}));
    EXPECT_FALSE(form->isVisible());
}

// The whole run: the event loop ends when the window closes, by Quit or by
// the close box, and the exit code is 0 either way; the port is closed.
TEST_F(WindowTest, RunEndsWithZeroByQuitAndByCloseBox) {
    auto* app = dynamic_cast<TApplication*>(QCoreApplication::instance());
    ASSERT_NE(app, nullptr);
    for (bool byQuit : {true, false}) {
        SCOPED_TRACE(byQuit ? "Quit" : "close box");
        fake.ClearCalls();
        QTimer::singleShot(20, [byQuit] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* f = qobject_cast<TForm1*>(w);
                if (!f) continue;
                if (byQuit)
                    f->Quit->click();
                else
                    f->windowHandle()->close();  // what the window manager's close asks
            }
        });
        EXPECT_EQ(app->Run(), 0);
        EXPECT_EQ(fake.CountCalls("CloseHandle"), 1);
        EXPECT_FALSE(Com1().open);
    }
}

}  // namespace

namespace {

class ThrowingObject : public QObject {
public:
    bool event(QEvent*) override { throw std::runtime_error("disk on fire"); }
};

// An exception that escapes a handler is shown in the standard error box,
// titled with the tool's title, and the tool goes on.
TEST_F(WindowTest, AnEscapingExceptionIsShownInTheErrorBox) {
    CreateForm();
    ThrowingObject thrower;
    QEvent event(QEvent::User);
    QCoreApplication::sendEvent(&thrower, &event);
    ASSERT_EQ(dialogs->seen.size(), 1u);
    EXPECT_EQ(dialogs->seen[0].text, QStringLiteral("disk on fire"));
    EXPECT_EQ(dialogs->seen[0].title, QStringLiteral("Monitoring Program"));
    EXPECT_TRUE(form->isVisible());
}

}  // namespace
