// The port's device going away and coming back (an adapter pulled, a board
// whose USB console re-enumerates at every reset). The port stays open
// meanwhile and the platform reopens it; the window only tells the user, in
// the status line and without a dialog: the user may be at the board.
#include <QLabel>

#include "app/monu.h"

void TForm1::SerialDriverPortLost(TObject*) {
    dialogue_.PortLost();
    Beep();
    lblMessage->setText(QStringLiteral("COM1 lost: waiting for it to return"));
}

void TForm1::SerialDriverPortRestored(TObject*) { lblMessage->setText(QStringLiteral("Connected, Press reset key")); }
