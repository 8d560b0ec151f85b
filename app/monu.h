// The main window: a console on the board's serial line, the capture file
// and the flash download. The download's logic is the engine's
// (download/MonitorDialogue.h); the window is its face: it sends what the
// engine sends, shows its texts in the status line and in dialogs, and steps
// the bar.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <QWidget>

#include "app/WindowKeepAlive.h"
#include "download/Face.h"
#include "download/MonitorDialogue.h"
#include "serial/SerialDrv.h"

class QFrame;
class QLabel;
class QPushButton;
class TConsoleMemo;
class TProgressBar;

class TForm1 : public QWidget, private download::Face {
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
    std::int32_t okayCount() const { return dialogue_.OkayCount(); }
    std::int32_t eraseCount() const { return dialogue_.EraseCount(); }
    bool downloadMode() const { return dialogue_.DownloadMode(); }
    bool captureOn() const { return CaptureOn == 1; }
    const std::string& partialLine() const { return dialogue_.PartialLine(); }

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
    // A close asked for while a transfer runs waits for its end.
    bool DeferCloseDuringTransfer();
    void CloseIfAskedDuringTransfer();
    static std::int32_t FileLength(std::FILE* stream);
    static int HexPairToByte(char high, char low);
    static int HexDigitToValue(char digit);

    void WriteCaptureLine(const std::string& line);

    // The engine's face (Console.cpp, MonitorDialogue.cpp, ImageTransfer.cpp).
    void ConsoleLine(const std::string& line) override;
    bool Send(std::uint8_t byte) override;
    void PurgeQueues() override;
    void SetStatus(std::string_view text) override;
    void Beep() override;
    void ShowDialog(download::Dialog which, std::string_view text) override;
    void StepProgress() override;
    download::ImageLoad LoadImage() override;
    void TransferStarting(const download::TransferPlan& plan) override;
    void ImageStreamed() override;
    void TransferEnded() override;
    void Disarmed() override;

    std::FILE* CaptureFile = nullptr;
    std::uint8_t CaptureOn = 0;

    download::MonitorDialogue dialogue_{*this};
    bool centred_ = false;
    // Transfers under way: one may start inside another's closing dialog.
    int transfers_ = 0;
    bool closeAfterTransfer_ = false;
    WindowKeepAlive::Clock transferClock_ = [] { return std::chrono::steady_clock::now(); };
    // While the image streams.
    std::optional<WindowKeepAlive> keepAlive_;
};
