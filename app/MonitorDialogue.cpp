// The window's side of the boot monitor dialogue: Start arms the engine,
// whose status texts go to the status line and whose dialogs are the tool's
// message box. The rules themselves are the engine's.
#include <QLabel>
#include <QPushButton>

#include "app/InfoDialog.h"
#include "app/monu.h"

void TForm1::ConnectClick(QObject* /*Sender*/) {
    Connect->setEnabled(false);
    dialogue_.Arm();
}

void TForm1::HandleMonitorLine(const std::string& line) { dialogue_.HandleMonitorLine(line); }

void TForm1::SetStatus(std::string_view text) {
    lblMessage->setText(QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())));
}

// Modal: the event loop runs on, and the lines that arrive meanwhile reach
// the engine from inside this call.
void TForm1::ShowDialog(download::Dialog, std::string_view text) {
    ShowInfoDialog(this, QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())));
}
