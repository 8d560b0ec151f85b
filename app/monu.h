// The main window: a console on the board's serial line, the capture file
// and the flash download.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include <QWidget>

#include "app/LineAssembler.h"
#include "app/WindowKeepAlive.h"
#include "serial/SerialDrv.h"

struct ImageFile;
class QFrame;
class QLabel;
class QPushButton;
class TConsoleMemo;
class TProgressBar;

class TForm1 : public QWidget {
    Q_OBJECT

public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // Published members, owned by the window.
    QPushButton* Connect = nullptr;
    QPushButton* Quit = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* lblMessage = nullptr;
    std::unique_ptr<TSerialDriver> SerialDriver;
    TProgressBar* pBar1 = nullptr;
    QFrame* Panel1 = nullptr;
    TConsoleMemo* RxMemo = nullptr;
    QLabel* Label2 = nullptr;
    QPushButton* btnOpenFile = nullptr;
    QPushButton* btnCloseFile = nullptr;

    // Event handlers; Sender is ignored.
    void ConnectClick(QObject* Sender);
    void QuitClick(QObject* Sender);
    void SerialDriverReceiveData(TObject* Sender, const void* DataPtr, std::int32_t DataSize);
    void FormCreate(QObject* Sender);
    void RxMemoKeyPress(QObject* Sender, char& Key);
    void btnOpenFileClick(QObject* Sender);
    void btnCloseFileClick(QObject* Sender);
    void SerialDriverPortLost(TObject* Sender);
    void SerialDriverPortRestored(TObject* Sender);

    // Read access to the private state, for tests.
    std::int32_t okayCount() const { return OkayCount; }
    std::int32_t eraseCount() const { return EraseCount; }
    bool downloadMode() const { return DownloadMode; }
    bool captureOn() const { return CaptureOn == 1; }
    const std::string& partialLine() const { return lines_.Partial(); }

    // The steady clock that paces the window's keep-alive during a transfer;
    // tests move their own.
    void SetTransferClock(WindowKeepAlive::Clock clock) { transferClock_ = std::move(clock); }

    // Console limit: emptied when it holds more than this many lines.
    static constexpr int kConsoleLineLimit = 500;

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void BuildLayout();
    void CentreOnScreen();
    void SetupPort();
    void HandleMonitorLine(const std::string& line);
    void SendImageFile();
    // The records on the wire; the failure's dialog text, or null.
    const QString* StreamImage(const ImageFile& image, std::int32_t stepSize);
    // A close asked for while a transfer runs waits for its end.
    bool DeferCloseDuringTransfer();
    void CloseIfAskedDuringTransfer();
    static std::int32_t FileLength(std::FILE* stream);
    static int HexPairToByte(char high, char low);
    static int HexDigitToValue(char digit);

    void RouteLine(const std::string& line);
    void WriteCaptureLine(const std::string& line);
    void PurgeQueues();
    void Beep();

    std::int32_t OkayCount = 0;
    std::int32_t EraseCount = 0;
    bool DownloadMode = false;
    std::FILE* CaptureFile = nullptr;
    std::uint8_t CaptureOn = 0;

    LineAssembler lines_;
    bool centred_ = false;
    // Transfers under way: one may start inside another's closing dialog.
    int transfers_ = 0;
    bool closeAfterTransfer_ = false;
    WindowKeepAlive::Clock transferClock_ = [] { return std::chrono::steady_clock::now(); };
};
