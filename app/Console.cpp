// The console: received bytes cut into lines and routed; typed keys sent.
#include <QString>

#include "app/ConsoleMemo.h"
#include "app/DisplayText.h"
#include "app/monu.h"

void TForm1::SerialDriverReceiveData(TObject*, const void* DataPtr, std::int32_t DataSize) {
    // The assembler copies the bytes at once: a nested delivery (while a
    // dialog opened from a line is up) overwrites the driver's buffer.
    const auto size = DataSize > 0 ? static_cast<std::size_t>(DataSize) : 0;
    lines_.Feed(static_cast<const std::uint8_t*>(DataPtr), size, [this](const std::string& line) { RouteLine(line); });

    RxMemo->viewport()->repaint();
    if (RxMemo->LineCount() > kConsoleLineLimit) RxMemo->Clear();
}

void TForm1::RouteLine(const std::string& line) {
    // Tested at every line: a transfer that ends inside this chunk sends the
    // lines after it back to the console.
    if (DownloadMode) {
        HandleMonitorLine(line);
        return;
    }
    RxMemo->AppendLine(DisplayText(line));
    if (CaptureOn == 1) WriteCaptureLine(line);
}

void TForm1::RxMemoKeyPress(QObject*, char& Key) { SerialDriver->SendData(&Key, 1); }
