// The main window: a console on the board's serial line, the capture file
// and the flash download, in Qt widgets. What it does between the driver and
// the screen is the console core's (console/ConsoleCore.h), and the
// download's logic the engine's; the window is the core's face: it shows
// the lines, texts and dialogs, steps the bar and hands on clicks and keys.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <QWidget>

#include "console/ConsoleCore.h"
#include "console/WindowFace.h"
#include "console/WindowKeepAlive.h"
#include "platform/PortList.h"
#include "serial/SerialDrv.h"

class QFrame;
class QLabel;
class QMenu;
class QPushButton;
class TConsoleMemo;
class TProgressBar;

class TForm1 : public QWidget, private console::WindowFace {
    Q_OBJECT

    // Before the published members: the driver among them is the core's.
    console::ConsoleCore core_{*this};

public:
    // `port`, where given, is COM1 for this window (as --port takes it,
    // checked by the caller); otherwise COM1 as the device map says.
    explicit TForm1(QWidget* parent = nullptr, std::string_view port = {});
    ~TForm1() override;

    // Published members: the widgets are the window's, the driver the
    // core's, which sets it up and takes its events.
    QPushButton* Connect = nullptr;
    QPushButton* Quit = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* lblMessage = nullptr;
    TSerialDriver* const SerialDriver = &core_.Driver();
    TProgressBar* pBar1 = nullptr;
    QFrame* Panel1 = nullptr;
    TConsoleMemo* RxMemo = nullptr;
    QLabel* Label2 = nullptr;
    QPushButton* btnOpenFile = nullptr;
    QPushButton* btnCloseFile = nullptr;

    // Event handlers; Sender is ignored. The received data's hands a chunk
    // on as the driver's poll does.
    void ConnectClick(QObject* Sender);
    void QuitClick(QObject* Sender);
    void SerialDriverReceiveData(TObject* Sender, const void* DataPtr, std::int32_t DataSize);
    void FormCreate(QObject* Sender);
    void RxMemoKeyPress(QObject* Sender, char& Key);
    void btnOpenFileClick(QObject* Sender);
    void btnCloseFileClick(QObject* Sender);
    // "Port…" on the form's own context menu (PortChoice.cpp): the chooser,
    // and a port chosen in it, opened at once and kept for the next start.
    void OpenPortDialog();
    void ChoosePort(const std::string& port);
    // "Reset board" on the same menu: the chosen line (DTR or RTS, kept for
    // the next starts) pulsed by the console core, as orba-term's Ctrl-T p.
    void ResetBoard();
    void ChooseResetLine(console::ResetLine line);
    console::ResetLine ResetLineChosen() const { return resetLine_; }

    // The ports the chooser lists; tests give their own.
    std::function<std::vector<platform::ListedPort>()> portLister = platform::ListPorts;

    // Read access to the private state, for tests.
    std::int32_t okayCount() const { return core_.Dialogue().OkayCount(); }
    std::int32_t eraseCount() const { return core_.Dialogue().EraseCount(); }
    bool downloadMode() const { return core_.Dialogue().DownloadMode(); }
    bool captureOn() const { return core_.CaptureOn(); }
    const std::string& partialLine() const { return core_.Dialogue().PartialLine(); }

    // The steady clock that paces the window's keep-alive during a transfer;
    // tests move their own.
    void SetTransferClock(console::WindowKeepAlive::Clock clock) { core_.SetClock(std::move(clock)); }

    // Console limit: emptied when it holds more than this many lines.
    static constexpr int kConsoleLineLimit = console::ConsoleCore::kConsoleLineLimit;

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    // Right-clicks that the console does not take (it has its own menu).
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void BuildLayout();
    void CentreOnScreen();

    // The console core's face (CoreFace.cpp).
    void ShowLine(std::string_view line) override;
    void RepaintConsole() override;
    int ConsoleLineCount() override;
    void ClearConsole() override;
    void SetStatus(std::string_view text) override;
    void ShowInformation(std::string_view text) override;
    void StepProgress() override;
    void EnableStart(bool enabled) override;
    void EnableOpenFile(bool enabled) override;
    void FocusConsole() override;
    void CloseWindow() override;

    bool centred_ = false;
    QMenu* formMenu_ = nullptr;
    console::ResetLine resetLine_ = console::ResetLine::None;
};
