// What a window of the tool does between the serial driver and the screen,
// whatever it is drawn with: it opens COM1 at the start, hands the polled
// bytes to the download engine and shows or captures the console lines it
// gives back, keeps the console to its line limit, sends typed keys, runs
// the capture file, tells the port's loss and return, and keeps the window
// alive through a transfer. It owns the driver and takes its events; the
// window is its WindowFace; the engine's face is this core. Everything runs
// on the window's thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "console/BoardSession.h"
#include "console/CaptureFile.h"
#include "console/ImageStream.h"
#include "console/PortState.h"
#include "console/ResetLine.h"
#include "console/WindowFace.h"
#include "console/WindowKeepAlive.h"
#include "download/Face.h"
#include "download/MonitorDialogue.h"

class TSerialDriver;

namespace console {

class ConsoleCore : private download::Face, private SessionEvents {
public:
    // Emptied when it holds more than this many lines.
    static constexpr int kConsoleLineLimit = 500;

    // Makes the driver and takes its events; `clock` paces the keep-alive.
    explicit ConsoleCore(WindowFace& face,
                         WindowKeepAlive::Clock clock = [] { return std::chrono::steady_clock::now(); });
    // The driver closes the port as it goes; the capture is closed after it,
    // which keeps every line.
    ~ConsoleCore() override;
    ConsoleCore(const ConsoleCore&) = delete;
    ConsoleCore& operator=(const ConsoleCore&) = delete;

    // Before Start: COM1 is this port (as --port takes it) for this
    // window; false for a name that names no port.
    bool UsePort(std::string_view port) { return session_->Choose(port); }
    // The window is being created: COM1 at 57600 is opened once, and the
    // status says whether it opened (a beep before the failure).
    void Start();
    // Instead of Start: a port another part of the program opened as Start
    // would (the flasher's, after its download) goes on as this console's,
    // with the bytes it had received of a line not yet ended.
    void AdoptPort(std::unique_ptr<BoardSession> session, std::string_view partialLine);
    // A port chosen in the window (a device path, COMn or a farm's URL, as a
    // --port takes it): COM1 is that port from now on for this window, the
    // old one is closed and the new one opened at once, and the status says
    // how it went. Refused, with the status saying why, while a transfer
    // runs or for a name that is no port; the open port is then untouched.
    // True when the new port is open.
    bool ChoosePort(std::string_view port);
    // The driver's chunk of received bytes, from a poll.
    void Receive(const void* data, std::int32_t size);
    // A key typed into the console: one byte to the board.
    void KeyTyped(char key);
    // Start: the button goes grey and the download is armed. Armed already,
    // it does nothing, as the grey button.
    void Arm();
    // Capturing already, it does nothing, as the grey button.
    void OpenCapture();
    void CloseCapture();
    void PortLost() override;
    void PortRestored() override;
    // A close asked for (Quit, the close box): true when it is held until
    // the transfer under way ends (the window then stays); CloseWindow
    // follows once it has.
    bool HoldCloseDuringTransfer();
    // Quit: true when the window may close now, the port closed first;
    // false while a transfer holds the close.
    bool Quit();

    // The line functions, only when the user asks: each tells how it went
    // through the status, and is false where the port cannot (a raw TCP
    // port has no modem lines and no break) or is not open.
    // The reset line low for 100 ms, then back.
    bool PulseReset(ResetLine line);
    // The break on for a short time, then off.
    bool SendBreak();
    bool ToggleDtr();
    bool ToggleRts();
    // The port at a glance.
    PortState State();

    void SetClock(WindowKeepAlive::Clock clock) { clock_ = std::move(clock); }
    TSerialDriver& Driver() { return session_->Driver(); }
    BoardSession& Session() { return *session_; }
    download::MonitorDialogue& Dialogue() { return dialogue_; }
    const download::MonitorDialogue& Dialogue() const { return dialogue_; }
    bool CaptureOn() const { return captureOn_ == 1; }
    bool Armed() const { return armed_; }
    bool TransferRunning() const { return transfers_ > 0; }

private:
    void OpenCom1();
    void SetArmed(bool armed);
    void SetCaptureOn(bool on);

    // The session's events.
    void Received(std::string_view chunk, const std::function<void()>& toEngine) override;
    void PortNotice(std::string_view line) override { face_.PortNotice(line); }
    void StopCaptureAfterWriteError();
    // A line function the session refused: the status says why.
    bool LineRefused(std::string_view what);

    // The engine's face.
    void ConsoleLine(const std::string& line) override;
    bool Send(std::uint8_t byte) override;
    void PurgeQueues() override;
    void SetStatus(std::string_view text) override;
    bool StreamsImage() const override { return face_.StreamsImage(); }
    void Beep() override;
    bool ShowDialog(download::Dialog which, std::string_view text) override;
    void StepProgress() override;
    download::ImageLoad LoadImage() override;
    void TransferStarting(const download::TransferPlan& plan) override;
    void ImageStreamed() override;
    void TransferEnded() override;
    void Disarmed() override;

    WindowFace& face_;
    WindowKeepAlive::Clock clock_;
    download::MonitorDialogue dialogue_{*this};
    CaptureFile capture_;
    std::uint8_t captureOn_ = 0;
    bool armed_ = false;
    // The transfer under way, in bytes.
    std::uint64_t sent_ = 0, total_ = 0;
    // Transfers under way: one may start inside another's closing dialog.
    int transfers_ = 0;
    bool closeAfterTransfer_ = false;
    // For State().
    std::uint64_t bytesIn_ = 0, bytesOut_ = 0;
    int losses_ = 0, returns_ = 0;
    // While the image streams: a window kept alive between its sends, or
    // the stream a terminal writes as the port takes it, the device gone
    // under it, and the keys typed meanwhile.
    std::optional<WindowKeepAlive> keepAlive_;
    std::unique_ptr<ImageStream> stream_;
    bool lostInTransfer_ = false;
    std::string heldKeys_;
    // Last: it goes first, closing the port.
    std::unique_ptr<BoardSession> session_;
};

}  // namespace console
