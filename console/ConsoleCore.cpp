#include "console/ConsoleCore.h"

#include <filesystem>
#include <optional>
#include <utility>

#include "console/BoardDriver.h"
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
      driver_(MakeBoardDriver(Events())) {}

ConsoleCore::~ConsoleCore() = default;

BoardEvents ConsoleCore::Events() {
    return {
        [this](const void* data, std::int32_t size) { Receive(data, size); },
        [this] { PortLost(); },
        [this] { PortRestored(); },
    };
}

void ConsoleCore::Start() {
    captureOn_ = 0;
    OpenCom1();
}

void ConsoleCore::OpenCom1() {
    if (driver_->IsOpen()) driver_->ClosePort();
    driver_->SetComPort(pnCOM1);
    driver_->SetComPortSpeed(br57600);
    if (driver_->OpenPort()) {
        face_.SetStatus(kConnectedStatus);
    } else {
        face_.SetStatus(kCouldNotConnectStatus);
        Beep();
    }
}

void ConsoleCore::AdoptPort(std::unique_ptr<TSerialDriver> driver, std::string_view partialLine) {
    captureOn_ = 0;
    driver_ = std::move(driver);
    WireBoardEvents(*driver_, Events());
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
    const std::optional<std::filesystem::path> device = platform::PortDevice(port);
    if (!device) {
        face_.SetStatus(platform::NamesNoPort(port));
        Beep();
        return false;
    }
    platform::OverrideDevice(1, *device);
    OpenCom1();
    return driver_->IsOpen();
}

// The engine cuts the bytes into lines; those it does not keep for the
// download come back through ConsoleLine.
void ConsoleCore::Receive(const void* data, std::int32_t size) {
    const auto count = size > 0 ? static_cast<std::size_t>(size) : 0;
    bytesIn_ += count;
    dialogue_.Receive(static_cast<const std::uint8_t*>(data), count);
    face_.RepaintConsole();
    if (face_.HasLineLimit() && face_.ConsoleLineCount() > kConsoleLineLimit) face_.ClearConsole();
}

void ConsoleCore::ConsoleLine(const std::string& line) {
    face_.ShowLine(line);
    if (captureOn_ == 1 && !capture_.WriteLine(line)) StopCaptureAfterWriteError();
}

void ConsoleCore::KeyTyped(char key) {
    if (driver_->SendData(&key, 1) == 1) ++bytesOut_;
}

void ConsoleCore::Arm() {
    face_.EnableStart(false);
    dialogue_.Arm();
}

void ConsoleCore::OpenCapture() {
    if (capture_.Open()) {
        captureOn_ = 1;
        face_.EnableOpenFile(false);
        return;
    }
    Beep();
    face_.ShowInformation(kCaptureOpenError);
}

void ConsoleCore::CloseCapture() {
    capture_.Close();
    captureOn_ = 0;
    face_.EnableOpenFile(true);
}

// A full disk: the capture stops and says so once; the console goes on.
void ConsoleCore::StopCaptureAfterWriteError() {
    captureOn_ = 0;
    face_.EnableOpenFile(true);
    Beep();
    face_.ShowInformation(kCaptureWriteError);
}

// The port stays open meanwhile and the platform reopens it; the user is
// told in the status line, without a dialog: they may be at the board.
void ConsoleCore::PortLost() {
    ++losses_;
    dialogue_.PortLost();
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
    driver_->ClosePort();
    return true;
}

bool ConsoleCore::PulseReset(ResetLine) {
    face_.SetStatus(kNoLineFunctionsStatus);
    return false;
}

bool ConsoleCore::SendBreak() {
    face_.SetStatus(kNoLineFunctionsStatus);
    return false;
}

bool ConsoleCore::ToggleDtr() {
    face_.SetStatus(kNoLineFunctionsStatus);
    return false;
}

bool ConsoleCore::ToggleRts() {
    face_.SetStatus(kNoLineFunctionsStatus);
    return false;
}

PortState ConsoleCore::State() {
    PortState state;
    if (const auto device = platform::PortDevice("COM1")) state.device = device->string();
    state.open = driver_->IsOpen();
    state.lost = driver_->IsLost();
    state.settings = SettingsText(*driver_);
    const TComPortLineStatus lines = driver_->GetLineStatus();
    state.cts = lines.Contains(lsCTS);
    state.dsr = lines.Contains(lsDSR);
    state.dcd = lines.Contains(lsCD);
    state.ri = lines.Contains(lsRING);
    state.bytesIn = bytesIn_;
    state.bytesOut = bytesOut_;
    state.losses = losses_;
    state.returns = returns_;
    state.capture = CaptureOn();
    return state;
}

void ConsoleCore::PurgeQueues() { driver_->FlushBuffers(true, true); }

void ConsoleCore::SetStatus(std::string_view text) { face_.SetStatus(text); }

void ConsoleCore::Beep() { platform::SystemLoop().MessageBeep(platform::kBeepOk); }

// Modal: the lines that arrive meanwhile reach the engine from inside it.
void ConsoleCore::ShowDialog(download::Dialog, std::string_view text) { face_.ShowInformation(text); }

void ConsoleCore::StepProgress() { face_.StepProgress(); }

download::ImageLoad ConsoleCore::LoadImage() { return download::LoadImageFile(download::kImageFileName); }

void ConsoleCore::TransferStarting(const download::TransferPlan&) {
    ++transfers_;
    keepAlive_.emplace(clock_);
}

// One SendData per byte keeps the driver's calls as they have always been;
// between them the window is kept alive, while the port's polling and the
// user's input wait for the transfer's end.
bool ConsoleCore::Send(std::uint8_t byte) {
    if (keepAlive_) keepAlive_->Step();
    const bool sent = driver_->SendData(&byte, 1) == 1;
    if (sent) ++bytesOut_;
    return sent;
}

void ConsoleCore::ImageStreamed() {
    keepAlive_.reset();
    // Keys and clicks of the meantime (the close box too) are handled now:
    // the dialog that follows would block the window they were meant for,
    // and a window toolkit drops input for such a window.
    platform::SystemLoop().DeliverHeldInput();
}

void ConsoleCore::Disarmed() {
    face_.EnableStart(true);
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
