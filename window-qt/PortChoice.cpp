// Choosing the port in the window, and resetting the board on it: a menu of
// the form's own, outside the specified controls, so the form keeps every
// one of them as it is.
#include <QActionGroup>
#include <QContextMenuEvent>
#include <QMenu>

#include "console/Texts.h"
#include "platform/PortNames.h"
#include "platform/linux/DeviceMap.h"
#include "window-qt/PortDialog.h"
#include "window-qt/ResetLineChoice.h"
#include "window-qt/monu.h"

void TForm1::contextMenuEvent(QContextMenuEvent* event) {
    if (!formMenu_) {
        formMenu_ = new QMenu(this);
        formMenu_->setObjectName(QStringLiteral("formMenu"));
        formMenu_->addAction(QStringLiteral("Port…"), this, &TForm1::OpenPortDialog);
        QAction* reset = formMenu_->addAction(QStringLiteral("Reset board"), this, &TForm1::ResetBoard);
        reset->setObjectName(QStringLiteral("resetBoard"));
        QMenu* lines = formMenu_->addMenu(QStringLiteral("Reset line"));
        lines->setObjectName(QStringLiteral("resetLine"));
        auto* group = new QActionGroup(lines);
        for (const auto& [name, line] : {std::pair{"DTR", console::ResetLine::Dtr}, {"RTS", console::ResetLine::Rts}}) {
            QAction* choice = lines->addAction(QString::fromLatin1(name), this, [this, line] { ChooseResetLine(line); });
            choice->setCheckable(true);
            choice->setData(static_cast<int>(line));
            group->addAction(choice);
        }
        resetLine_ = window_qt::RememberedResetLine();
    }
    // Without a line there is nothing to pulse: the choice comes first.
    QMenu* lines = formMenu_->findChild<QMenu*>(QStringLiteral("resetLine"));
    for (QAction* choice : lines->actions()) choice->setChecked(choice->data().toInt() == static_cast<int>(resetLine_));
    formMenu_->findChild<QAction*>(QStringLiteral("resetBoard"))->setEnabled(resetLine_ != console::ResetLine::None);
    formMenu_->popup(event->globalPos());
    event->accept();
}

// Made on each opening and gone once closed: no listing runs meanwhile.
void TForm1::OpenPortDialog() {
    auto* dialog = new PortDialog(portLister, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &PortDialog::Chosen, this, &TForm1::ChoosePort);
    dialog->open();
}

// Kept only once it opened: a mistyped or absent port does not replace one
// that works at the next start. COM1 named as itself is the map already.
void TForm1::ChoosePort(const std::string& port) {
    if (!core_.ChoosePort(port)) return;
    if (!core_.Session().Chosen()) return;
    const std::optional<std::filesystem::path> device = core_.Session().Device();
    if (device && *device == platform::DeviceMapEntry(1)) return;
    if (!device || !platform::WriteMapEntry(1, *device)) SetStatus(console::kPortNotKeptStatus);
}

void TForm1::ResetBoard() {
    if (resetLine_ != console::ResetLine::None) core_.PulseReset(resetLine_);
}

void TForm1::ChooseResetLine(console::ResetLine line) {
    resetLine_ = line;
    if (!window_qt::RememberResetLine(line)) SetStatus(console::kResetLineNotKeptStatus);
}
