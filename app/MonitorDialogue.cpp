// The boot monitor dialogue: once armed, every line the board prints is
// matched against the monitor's prompts, which are answered with one-byte
// commands until the image has been sent.
#include <string_view>

#include <QLabel>
#include <QPushButton>

#include "app/InfoDialog.h"
#include "app/monu.h"

namespace {

constexpr char kContinueCommand = 0x20;
constexpr char kEraseCommand = 'E';
constexpr char kLoadCommand = 'L';

// The monitor asking for an erase this often since arming means the flash
// will not erase: the user is told once, at exactly this count.
constexpr std::int32_t kEraseRequestsBeforeWarning = 4;

}  // namespace

void TForm1::ConnectClick(QObject* /*Sender*/) {
    Connect->setEnabled(false);
    DownloadMode = true;
    OkayCount = 0;
    EraseCount = 0;
}

// The rules are tested in this order and each on its own, so one line can
// set off several; only the erase warning ends a line's handling early.
// Matching is byte for byte and case-sensitive.
void TForm1::HandleMonitorLine(const std::string& line) {
    auto holds = [&](std::string_view text) { return line.find(text) != std::string::npos; };
    auto send = [&](char command) { SerialDriver->SendData(&command, 1); };
    auto status = [&](const char* text) { lblMessage->setText(QString::fromLatin1(text)); };

    if (holds("vmfltot")) {
        send(kContinueCommand);
        status("Send 0x20");
        PurgeQueues();
    }
    if (holds("started")) {
        send(kEraseCommand);
        status("Erase start !");
        if (++EraseCount == kEraseRequestsBeforeWarning) {
            Beep();
            ShowInfoDialog(this, QStringLiteral("Can not erase!"));
            return;
        }
        PurgeQueues();
    }
    if (holds("OKAY")) {
        if (++OkayCount == 1) {
            send(kLoadCommand);
            status("Download start");
        }
        PurgeQueues();
    }
    if (holds("error")) {
        if (holds("address")) {
            send(kEraseCommand);
            status("Erase start !");
        }
        PurgeQueues();
    }
    if (holds("Now")) {
        SendImageFile();
        PurgeQueues();
    }
    if (holds("Flash")) {
        if (holds("rom")) SendImageFile();
        PurgeQueues();
    }
    if (holds("Program")) {
        if (holds("complete")) status("Programming complete");
        PurgeQueues();
    }
}
