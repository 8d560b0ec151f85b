#include "console/ConsoleCore.h"

#include <filesystem>
#include <iostream>
#include <string>
#include <utility>

#include "console/Texts.h"
#include "download/ImageTransfer.h"
#include "platform/PortNames.h"
#include "platform/Services.h"
#include "serial/SerialDrv.h"

namespace console {
namespace {

// "57600 8N1", as terminal programs write a port's settings.
std::string SettingsText(const TSerialDriver& driver) {
    static constexpr char kParity[] = {'N', 'O', 'E', 'M', 'S'};
    static constexpr const char* kStopBits[] = {"1", "1.5", "2"};
    return std::to_string(BaudRateValue(driver.ComPortSpeed())) + " " +
           std::to_string(5 + static_cast<int>(driver.ComPortDataBits())) + kParity[driver.ComPortParity()] +
           kStopBits[driver.ComPortStopBits()];
}

}  // namespace

ConsoleCore::ConsoleCore(WindowFace& face, WindowKeepAlive::Clock clock)
    : face_(face),
      clock_(std::move(clock)),
      session_(std::make_unique<BoardSession>(dialogue_, static_cast<SessionEvents&>(*this))) {}

ConsoleCore::~ConsoleCore() = default;

void WindowFace::PortNotice(std::string_view line) {
    std::cerr << platform::ProgramName() << ": " << line << std::endl;
}

void ConsoleCore::Start() {
    captureOn_ = 0;
    OpenCom1();
}

void ConsoleCore::OpenCom1() {
    if (session_->Open()) {
        face_.SetStatus(kConnectedStatus);
    } else {
        face_.SetStatus(kCouldNotConnectStatus);
        Beep();
    }
}

void ConsoleCore::AdoptPort(std::unique_ptr<BoardSession> session, std::string_view partialLine) {
    captureOn_ = 0;
    stream_.reset();
    session_ = std::move(session);
    session_->Serve(dialogue_, *this);
    face_.SetStatus(kConnectedStatus);
    if (!partialLine.empty())
        dialogue_.Receive(reinterpret_cast<const std::uint8_t*>(partialLine.data()), partialLine.size());
}

// Changing the port under a transfer would cut the image off mid-flash.
// The capture and an armed download carry on with the new port.
bool ConsoleCore::ChoosePort(std::string_view port) {
    if (transfers_ > 0) {
        face_.SetStatus(kPortNotChangedStatus);
        Beep();
        return false;
    }
    if (port.empty() || !session_->Choose(port)) {
        face_.SetStatus(platform::NamesNoPort(port));
        Beep();
        return false;
    }
    OpenCom1();
    return session_->IsOpen();
}

// The engine cuts the bytes into lines; those it does not keep for the
// download come back through ConsoleLine.
void ConsoleCore::Receive(const void* data, std::int32_t size) {
    const auto count = size > 0 ? static_cast<std::size_t>(size) : 0;
    Received(std::string_view(static_cast<const char*>(data), count),
             [&] { dialogue_.Receive(static_cast<const std::uint8_t*>(data), count); });
}

void ConsoleCore::Received(std::string_view chunk, const std::function<void()>& toEngine) {
    bytesIn_ += chunk.size();
    toEngine();
    // The engine may have begun a stream.
    if (stream_) stream_->Pump();
    face_.RepaintConsole();
    if (face_.HasLineLimit() && face_.ConsoleLineCount() > kConsoleLineLimit) face_.ClearConsole();
}

void ConsoleCore::ConsoleLine(const std::string& line) {
    face_.ShowLine(line);
    if (captureOn_ == 1 && !capture_.WriteLine(line)) StopCaptureAfterWriteError();
}

// A key typed while the image streams would land in the middle of it: it
// goes once the last byte of the image is out, as a window's held input.
void ConsoleCore::KeyTyped(char key) {
    if (stream_ && stream_->Active()) {
        heldKeys_.push_back(key);
        return;
    }
    if (Driver().SendData(&key, 1) == 1) ++bytesOut_;
}

void ConsoleCore::Arm() {
    if (armed_) return;
    SetArmed(true);
    dialogue_.Arm();
}

void ConsoleCore::SetArmed(bool armed) {
    armed_ = armed;
    face_.EnableStart(!armed);
    face_.ArmedChanged(armed);
}

void ConsoleCore::OpenCapture() {
    if (captureOn_ == 1) return;
    if (capture_.Open()) {
        SetCaptureOn(true);
        return;
    }
    Beep();
    face_.ShowInformation(kCaptureOpenError);
}

void ConsoleCore::CloseCapture() {
    capture_.Close();
    SetCaptureOn(false);
}

// The window's Open File button is made usable again on every close, as it
// always was; a face without buttons hears only of a change.
void ConsoleCore::SetCaptureOn(bool on) {
    const bool changed = on != (captureOn_ == 1);
    captureOn_ = on ? 1 : 0;
    face_.EnableOpenFile(!on);
    if (changed) face_.CaptureChanged(on);
}

// A full disk: the capture stops and says so once; the console goes on.
void ConsoleCore::StopCaptureAfterWriteError() {
    SetCaptureOn(false);
    Beep();
    face_.ShowInformation(kCaptureWriteError);
}

// The session has told the engine. The port stays open meanwhile and the
// platform reopens it; the user is told in the status line, without a
// dialog: they may be at the board.
void ConsoleCore::PortLost() {
    if (stream_ && stream_->Active()) lostInTransfer_ = true;
    ++losses_;
    Beep();
    face_.SetStatus(kPortLostStatus);
}

void ConsoleCore::PortRestored() {
    ++returns_;
    face_.SetStatus(kConnectedStatus);
}

// Closing in the middle of the image would leave the board's flash half
// written. The close waits with the other input until the last byte is out,
// but the transfer is not over before its closing dialog is answered: the
// request is kept until then, and the status line says so.
bool ConsoleCore::HoldCloseDuringTransfer() {
    if (transfers_ == 0) return false;
    closeAfterTransfer_ = true;
    face_.SetStatus(kClosingAfterTransferStatus);
    return true;
}

bool ConsoleCore::Quit() {
    if (HoldCloseDuringTransfer()) return false;
    session_->Close();
    return true;
}

// The session does it; the status says what was done, or why not.
bool ConsoleCore::PulseReset(ResetLine line) {
    if (!session_->PulseReset(line)) return LineRefused("Reset not done: ");
    face_.SetStatus(line == ResetLine::Rts ? kResetOnRtsStatus : kResetOnDtrStatus);
    return true;
}

bool ConsoleCore::SendBreak() {
    if (!session_->SendBreak()) return LineRefused("Break not sent: ");
    face_.SetStatus(kBreakSentStatus);
    return true;
}

bool ConsoleCore::ToggleDtr() {
    const bool raise = !session_->DtrRaised();
    if (!session_->SetDtr(raise)) return LineRefused("DTR not changed: ");
    face_.SetStatus(raise ? kDtrHighStatus : kDtrLowStatus);
    return true;
}

bool ConsoleCore::ToggleRts() {
    const bool raise = !session_->RtsRaised();
    if (!session_->SetRts(raise)) return LineRefused("RTS not changed: ");
    face_.SetStatus(raise ? kRtsHighStatus : kRtsLowStatus);
    return true;
}

bool ConsoleCore::LineRefused(std::string_view what) {
    face_.SetStatus(std::string(what) + session_->LineFailure());
    Beep();
    return false;
}

PortState ConsoleCore::State() {
    PortState state;
    const std::optional<std::filesystem::path> device = session_->Device();
    state.device = device ? device->string() : session_->PortName();
    const TSerialDriver& driver = Driver();
    state.open = driver.IsOpen();
    state.lost = driver.IsLost();
    state.settings = SettingsText(driver);
    const TComPortLineStatus lines = Driver().GetLineStatus();
    state.cts = lines.Contains(lsCTS);
    state.dsr = lines.Contains(lsDSR);
    state.dcd = lines.Contains(lsCD);
    state.ri = lines.Contains(lsRING);
    state.dtr = session_->DtrRaised();
    state.rts = session_->RtsRaised();
    state.bytesIn = bytesIn_;
    state.bytesOut = bytesOut_;
    state.losses = losses_;
    state.returns = returns_;
    state.capture = CaptureOn();
    return state;
}

void ConsoleCore::PurgeQueues() { Driver().FlushBuffers(true, true); }

void ConsoleCore::SetStatus(std::string_view text) { face_.SetStatus(text); }

void ConsoleCore::Beep() { platform::SystemLoop().MessageBeep(platform::kBeepOk); }

// Modal: the lines that arrive meanwhile reach the engine from inside it.
bool ConsoleCore::ShowDialog(download::Dialog, std::string_view text) {
    face_.ShowInformation(text);
    return true;
}

void ConsoleCore::StepProgress() { face_.StepProgress(); }

download::ImageLoad ConsoleCore::LoadImage() { return download::LoadImageFile(download::kImageFileName); }

void ConsoleCore::TransferStarting(const download::TransferPlan& plan) {
    ++transfers_;
    sent_ = 0;
    total_ = plan.wireBytes;
    if (!face_.StreamsImage()) {
        keepAlive_.emplace(clock_);
        return;
    }
    lostInTransfer_ = false;
    if (!stream_) {
        ImageStream::Hooks hooks;
        hooks.cut = [this] { return lostInTransfer_; };
        hooks.progress = [this](std::uint64_t bytes) { face_.ShowProgress(bytes, total_); };
        stream_ = std::make_unique<ImageStream>(*session_, dialogue_, ImageStream::Progress::Taken, std::move(hooks));
    }
    stream_->Begin(plan.wireBytes);
}

// One SendData per byte keeps the driver's calls as they have always been;
// between them the window is kept alive, while the port's polling and the
// user's input wait for the transfer's end.
bool ConsoleCore::Send(std::uint8_t byte) {
    if (keepAlive_) keepAlive_->Step();
    if (Driver().SendData(&byte, 1) != 1) return false;
    ++bytesOut_;
    if (keepAlive_) face_.ShowProgress(++sent_, total_);
    return true;
}

void ConsoleCore::ImageStreamed() {
    if (stream_) {
        bytesOut_ += stream_->Sent();
        stream_->End();
        const std::string keys = std::move(heldKeys_);
        heldKeys_.clear();
        for (const char key : keys) KeyTyped(key);
        return;
    }
    keepAlive_.reset();
    // Keys and clicks of the meantime (the close box too) are handled now:
    // the dialog that follows would block the window they were meant for,
    // and a window toolkit drops input for such a window.
    platform::SystemLoop().DeliverHeldInput();
}

void ConsoleCore::Disarmed() {
    SetArmed(false);
    face_.FocusConsole();
}

// Also after a failure: a failed download is told before the window goes.
void ConsoleCore::TransferEnded() {
    --transfers_;
    if (transfers_ > 0 || !closeAfterTransfer_) return;
    closeAfterTransfer_ = false;
    face_.CloseWindow();
}

}  // namespace console
