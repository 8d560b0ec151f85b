/*
 * Builds the message box on the stack, centres it and blocks until it is answered.
 */
#include "window-qt/InfoDialog.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>

#include "console/Texts.h"
#include "window-qt/DisplayText.h"

void ShowInfoDialog(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::Information, Latin1Text(console::kDialogTitle), text, QMessageBox::NoButton, parent);
    QPushButton* yes = box.addButton(Latin1Text(console::kDialogButton), QMessageBox::YesRole);
    box.setDefaultButton(yes);
    // Lets Escape close the box as the button does.
    box.setEscapeButton(yes);
    // Sized before centring, because the position is worked out from the frame's size.
    box.adjustSize();
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = box.frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        box.move(frame.topLeft());
    }
    box.exec();
}
