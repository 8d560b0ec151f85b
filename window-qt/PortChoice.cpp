// Choosing the port in the window: a menu of the form's own, outside the
// specified controls, so the form keeps every one of them as it is.
#include <QContextMenuEvent>
#include <QMenu>

#include "console/Texts.h"
#include "platform/PortNames.h"
#include "platform/linux/DeviceMap.h"
#include "window-qt/PortDialog.h"
#include "window-qt/monu.h"

void TForm1::contextMenuEvent(QContextMenuEvent* event) {
    if (!formMenu_) {
        formMenu_ = new QMenu(this);
        formMenu_->setObjectName(QStringLiteral("formMenu"));
        formMenu_->addAction(QStringLiteral("Port…"), this, &TForm1::OpenPortDialog);
    }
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
