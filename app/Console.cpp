// The console: received bytes handed to the engine, which cuts them into
// lines; the lines it does not keep for the download are shown and
// captured. Typed keys are sent.
#include <QString>

#include "app/ConsoleMemo.h"
#include "app/DisplayText.h"
#include "app/monu.h"

void TForm1::SerialDriverReceiveData(TObject*, const void* DataPtr, std::int32_t DataSize) {
    const auto size = DataSize > 0 ? static_cast<std::size_t>(DataSize) : 0;
    dialogue_.Receive(static_cast<const std::uint8_t*>(DataPtr), size);

    RxMemo->viewport()->repaint();
    if (RxMemo->LineCount() > kConsoleLineLimit) RxMemo->Clear();
}

void TForm1::ConsoleLine(const std::string& line) {
    RxMemo->AppendLine(DisplayText(line));
    if (CaptureOn == 1) WriteCaptureLine(line);
}

void TForm1::RxMemoKeyPress(QObject*, char& Key) { SerialDriver->SendData(&Key, 1); }
