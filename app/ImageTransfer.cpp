// The window's side of the image transfer: the engine streams "os.hex.tmp"
// record by record; the window sends each byte, keeps itself alive
// meanwhile, steps the bar, and holds a close asked for until the end.
#include <cstdint>

#include <QPushButton>

#include "app/ConsoleMemo.h"
#include "app/ProgressBar.h"
#include "app/monu.h"
#include "download/ImageTransfer.h"
#include "platform/SystemServices.h"

void TForm1::SendImageFile() { dialogue_.SendImageFile(); }

download::ImageLoad TForm1::LoadImage() { return download::LoadImageFile(download::kImageFileName); }

// Transfers under way are counted: one may start inside another's closing
// dialog.
void TForm1::TransferStarting(const download::TransferPlan&) {
    ++transfers_;
    keepAlive_.emplace(transferClock_);
}

// One SendData per byte keeps the driver's calls as they have always been;
// between them the window is kept alive, while the port's polling and the
// user's input wait for the transfer's end.
bool TForm1::Send(std::uint8_t byte) {
    if (keepAlive_) keepAlive_->Step();
    return SerialDriver->SendData(&byte, 1) == 1;
}

void TForm1::StepProgress() { pBar1->StepIt(); }

void TForm1::ImageStreamed() {
    keepAlive_.reset();
    // Keys and clicks of the meantime (the close box too) are handled now:
    // the dialog that follows would block the window they were meant for,
    // and Qt drops input for such a window.
    platform::Services().DeliverHeldInput();
}

void TForm1::Disarmed() {
    Connect->setEnabled(true);
    RxMemo->setFocus();
}

// Also after a failure: a failed download is told before the window goes.
void TForm1::TransferEnded() {
    --transfers_;
    CloseIfAskedDuringTransfer();
}

std::int32_t TForm1::FileLength(std::FILE* stream) { return download::FileLength(stream); }

int TForm1::HexPairToByte(char high, char low) { return download::HexPairToByte(high, low); }

int TForm1::HexDigitToValue(char digit) { return download::HexDigitToValue(digit); }
