// Choosing the port in the window on the real backend: the form's own menu,
// the chooser listing what the lister gives, a choice opened at once and
// written to the device map, and found there at the next start.
#include <filesystem>
#include <string>
#include <vector>

#include <QApplication>
#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "platform/PortList.h"
#include "platform/PortNames.h"
#include "platform/linux/DeviceMap.h"
#include "window-qt/ConsoleMemo.h"
#include "window-qt/PortDialog.h"
#include "window-qt/monu.h"
#include "tests/support/ForwardingServices.h"
#include "tests/support/PtyPair.h"
#include "tests/window-qt/FormFixture.h"
#include "tests/window-qt/TypeKey.h"

namespace {

namespace fs = std::filesystem;

class PortChooserTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(first.ok() && second.ok() && links.isValid());
        map.Map(1, first.slavePath());
        // The second board's stable name, as /dev/serial/by-id would give it.
        byId = fs::path(links.path().toStdString()) / "usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0";
        fs::create_symlink(second.slavePath(), byId);
    }
    void TearDown() override { platform::OverrideDevice(1, std::nullopt); }

    std::vector<platform::ListedPort> Listed() {
        ++listings;
        platform::ListedPort a, b;
        a.path = first.slavePath();
        a.comNames = {"COM1"};
        b.path = second.slavePath();
        b.kind = platform::PortKind::kUsbAdapter;
        b.usbId = "0403:6001";
        b.stableNames = {byId.string()};
        return {a, b};
    }
    static bool ConsoleShows(TForm1& form, const char* text) {
        return QTest::qWaitFor([&] { return form.RxMemo->toPlainText().contains(text); }, 5000);
    }

    PtyPair first, second;
    QTemporaryDir links;
    fs::path byId;
    PrivateDeviceMap map;
    CountingServices services{platform::SystemPorts(), platform::SystemLoop()};
    platform::ScopedServices guard{services};
    DialogWatcher dialogs;
    int listings = 0;
};

TEST_F(PortChooserTest, ARightClickOnTheFormChoosesThePortAndTheNextStartKeepsIt) {
    auto form = std::make_unique<TForm1>();
    form->portLister = [this] { return Listed(); };
    form->show();
    ASSERT_EQ(form->lblMessage->text(), QStringLiteral("Connected, Press reset key"));

    // The console keeps its own menu: the form's is not made for it.
    const QPoint inConsole = form->RxMemo->viewport()->rect().center();
    QContextMenuEvent onConsole(QContextMenuEvent::Mouse, inConsole, form->RxMemo->viewport()->mapToGlobal(inConsole));
    QApplication::sendEvent(form->RxMemo->viewport(), &onConsole);
    QWidget* consoleMenu = nullptr;
    EXPECT_TRUE(QTest::qWaitFor([&] { return (consoleMenu = QApplication::activePopupWidget()) != nullptr; }, 5000));
    EXPECT_EQ(form->findChild<QMenu*>(QStringLiteral("formMenu")), nullptr);
    if (consoleMenu) consoleMenu->close();

    // A right-click on the status line, which has no menu of its own, is the form's.
    const QPoint at = form->lblMessage->rect().center();
    QContextMenuEvent click(QContextMenuEvent::Mouse, at, form->lblMessage->mapToGlobal(at));
    QApplication::sendEvent(form->lblMessage, &click);
    auto* menu = form->findChild<QMenu*>(QStringLiteral("formMenu"));
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }, 5000));
    ASSERT_EQ(menu->actions().size(), 3);
    EXPECT_EQ(menu->actions().front()->text(), QStringLiteral("Port…"));
    menu->actions().front()->trigger();
    menu->hide();

    QPointer<PortDialog> dialog = form->findChild<PortDialog*>();
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->isVisible(); }, 5000));
    const std::vector<platform::ListedPort> listed = Listed();
    ASSERT_EQ(dialog->Ports()->count(), 2);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(dialog->Ports()->item(i)->text().toStdString(), platform::PortLine(listed[static_cast<std::size_t>(i)]));
    // Listed again while open.
    const int before = listings;
    EXPECT_TRUE(QTest::qWaitFor([&] { return listings > before + 1; }, 5000));

    form->lblMessage->clear();
    dialog->Ports()->setCurrentRow(1);
    dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    // Closed and gone: nothing lists the ports any more.
    EXPECT_TRUE(QTest::qWaitFor([&] { return dialog.isNull(); }, 5000));

    EXPECT_EQ(form->lblMessage->text(), QStringLiteral("Connected, Press reset key"));
    EXPECT_EQ(fs::read_symlink(platform::DeviceMapEntry(1)), byId);
    ASSERT_TRUE(second.Write("from the second board\r\n"));
    EXPECT_TRUE(ConsoleShows(*form, "from the second board"));
    EXPECT_TRUE(dialogs.seen.empty());

    // The next start: a new process has no choice of its own, only the map.
    form.reset();
    platform::OverrideDevice(1, std::nullopt);
    TForm1 next;
    next.show();
    EXPECT_EQ(next.lblMessage->text(), QStringLiteral("Connected, Press reset key"));
    ASSERT_TRUE(second.Write("again\r\n"));
    EXPECT_TRUE(ConsoleShows(next, "again"));
}

// The chooser's keys are a dialog's, typed to whatever has the focus in
// it: Escape closes the chooser alone (the window open on its port, the
// focus back in the console), Enter chooses the selected line as OK does.
TEST_F(PortChooserTest, EscapeClosesOnlyTheChooserAndEnterChooses) {
    TForm1 form;
    form.portLister = [this] { return Listed(); };
    form.show();
    form.activateWindow();
    form.RxMemo->setFocus();
    ASSERT_EQ(form.lblMessage->text(), QStringLiteral("Connected, Press reset key"));
    const auto openChooser = [&] {
        form.OpenPortDialog();
        QPointer<PortDialog> dialog = form.findChild<PortDialog*>();
        EXPECT_TRUE(dialog && QTest::qWaitFor(
                                  [&] {
                                      QWidget* focus = QApplication::focusWidget();
                                      return dialog->isVisible() && focus && dialog->isAncestorOf(focus);
                                  },
                                  5000));
        return dialog;
    };
    const auto press = [](consolekeys::Key key) {
        consolekeys::Row row;
        row.key = key;
        TypeKey(QApplication::focusWidget(), row);
    };
    // The window made active again, as the window manager does once the
    // chooser has gone (the offscreen platform leaves it to the test).
    const auto consoleHasTheFocus = [&] {
        form.activateWindow();
        return QTest::qWaitFor([&] { return QApplication::focusWidget() == form.RxMemo; }, 5000);
    };

    QPointer<PortDialog> dialog = openChooser();
    ASSERT_TRUE(dialog);
    dialog->Ports()->setCurrentRow(1);
    press(consolekeys::Key::Escape);
    EXPECT_TRUE(QTest::qWaitFor([&] { return dialog.isNull(); }, 5000));
    EXPECT_TRUE(form.isVisible());
    EXPECT_TRUE(consoleHasTheFocus());
    ASSERT_TRUE(first.Write("still the first board\r\n"));
    EXPECT_TRUE(ConsoleShows(form, "still the first board"));

    dialog = openChooser();
    ASSERT_TRUE(dialog);
    dialog->Ports()->setCurrentRow(1);
    press(consolekeys::Key::Return);
    EXPECT_TRUE(QTest::qWaitFor([&] { return dialog.isNull(); }, 5000));
    EXPECT_TRUE(form.isVisible());
    EXPECT_TRUE(consoleHasTheFocus());
    ASSERT_TRUE(second.Write("from the second board\r\n"));
    EXPECT_TRUE(ConsoleShows(form, "from the second board"));
    EXPECT_TRUE(dialogs.seen.empty());
}

// "Reset board" sits with "Port…": grey until a line is chosen there, the
// choice kept for the next start as the port is.
TEST_F(PortChooserTest, TheResetLineIsChosenInTheFormsMenuAndKeptForTheNextStart) {
    const auto openMenu = [](TForm1& form) {
        const QPoint at = form.lblMessage->rect().center();
        QContextMenuEvent click(QContextMenuEvent::Mouse, at, form.lblMessage->mapToGlobal(at));
        QApplication::sendEvent(form.lblMessage, &click);
        auto* menu = form.findChild<QMenu*>(QStringLiteral("formMenu"));
        EXPECT_TRUE(menu && QTest::qWaitFor([&] { return menu->isVisible(); }, 5000));
        return menu;
    };
    const auto checked = [](QMenu* menu) {
        QString names;
        for (QAction* line : menu->findChild<QMenu*>(QStringLiteral("resetLine"))->actions())
            if (line->isChecked()) names += line->text();
        return names;
    };
    {
        TForm1 form;
        form.show();
        QMenu* menu = openMenu(form);
        ASSERT_NE(menu, nullptr);
        QAction* reset = menu->findChild<QAction*>(QStringLiteral("resetBoard"));
        ASSERT_NE(reset, nullptr);
        EXPECT_EQ(menu->actions().at(1), reset);
        EXPECT_EQ(reset->text(), QStringLiteral("Reset board"));
        EXPECT_FALSE(reset->isEnabled());
        EXPECT_EQ(checked(menu), QString());
        const QList<QAction*> lines = menu->findChild<QMenu*>(QStringLiteral("resetLine"))->actions();
        ASSERT_EQ(lines.size(), 2);
        EXPECT_EQ(lines.at(0)->text(), QStringLiteral("DTR"));
        lines.at(1)->trigger();
        menu->hide();
        EXPECT_EQ(form.ResetLineChosen(), console::ResetLine::Rts);
        menu = openMenu(form);
        EXPECT_TRUE(reset->isEnabled());
        EXPECT_EQ(checked(menu), QStringLiteral("RTS"));
        // The core's reset, as orba-term's: a pseudo-terminal has no modem
        // lines, so the status says it was not done and why.
        reset->trigger();
        menu->hide();
        EXPECT_TRUE(form.lblMessage->text().startsWith(QStringLiteral("Reset not done: "))) << form.lblMessage->text().toStdString();
    }
    TForm1 next;
    next.show();
    QMenu* menu = openMenu(next);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(checked(menu), QStringLiteral("RTS"));
    EXPECT_EQ(next.ResetLineChosen(), console::ResetLine::Rts);
    menu->hide();
}

}  // namespace
