/*
 * Runs one serial port through the driver, with a hidden window on the system's loop for what the
 * driver's poll does not do: waking on readable bytes and ending reset pulses and breaks. Bytes
 * take one path however a poll begins: the receive handler counts the chunk and gives it to the
 * events object, which decides when the engine gets it. Open and Close drop a pending pulse, a
 * pending break and the byte watch, so that none of them acts on a later opening.
 */
#include "console/BoardSession.h"

#include <algorithm>
#include <utility>

#include "download/MonitorDialogue.h"
#include "platform/PortNames.h"
#include "platform/Services.h"
#include "serial/SerialDrv.h"

namespace console {
namespace {

enum Timer : std::uint32_t { kResetTimer = 1, kBreakTimer = 2, kRewatchTimer = 3 };
enum Watch : std::uint32_t { kBytesWatch = 1 };

// The driver's own poll is its timer's tick.
constexpr std::uint32_t kDriverTimer = 1;
// A readiness that brought nothing is looked at again after this long.
constexpr std::uint32_t kRewatchMs = 50;

// COM1 named as itself is COM1 as the system names it: after a loss it is
// looked for where the system looks (the device map), not at a frozen path.
bool NamesCom1(std::string_view port) {
    return port == "COM1" ||
           (port == platform::kSessionPortName &&
            platform::PortDevice(port) == std::filesystem::path(platform::kSessionPortName));
}

}  // namespace

BoardSession::BoardSession(download::MonitorDialogue& engine, SessionEvents& events)
    : engine_(&engine),
      events_(&events),
      binding_(std::make_shared<platform::PortBinding>()),
      ports_(platform::SystemPorts(), binding_),
      loop_(platform::SystemLoop()),
      driver_(std::make_unique<TSerialDriver>(nullptr, ports_)) {
    // events_ is read when a notice comes, so after Serve the notices go to the new part.
    binding_->report = [this](const std::string& line) { events_->PortNotice(line); };
    driver_->Name = "SerialDriver";
    driver_->SetComPort(pnCOM1);
    driver_->SetComPortSpeed(br57600);
    WireDriver();
}

BoardSession::~BoardSession() {
    driver_.reset();
    // The window's handler captures `this`, so it must not outlive the session.
    if (window_) loop_.DestroyWindow(window_);
}

void BoardSession::WireDriver() {
    driver_->SetOnReceiveData([this](TObject*, const void* data, std::int32_t size) {
        ++chunks_;
        // A negative size counts as empty; cast directly, it would become a huge length.
        const std::size_t count = size > 0 ? static_cast<std::size_t>(size) : 0;
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        events_->Received(std::string_view(static_cast<const char*>(data), count),
                          [this, bytes, count] { engine_->Receive(bytes, count); });
    });
    driver_->SetOnPortLost([this](TObject*) {
        // The watch ends before anyone is told, since a hung-up line would go on reporting itself
        // readable.
        UnwatchBytes();
        engine_->PortLost();
        events_->PortLost();
    });
    driver_->SetOnPortRestored([this](TObject*) {
        WatchBytes();
        events_->PortRestored();
    });
}

void BoardSession::Serve(download::MonitorDialogue& engine, SessionEvents& events) {
    // The driver's handlers read both pointers at each event, so nothing is wired again. Both
    // objects must outlive their use here.
    engine_ = &engine;
    events_ = &events;
}

bool BoardSession::Choose(std::string_view port) {
    std::optional<std::filesystem::path> device;
    if (!port.empty() && !NamesCom1(port)) {
        device = platform::PortDevice(port);
        if (!device) return false;
    }
    // Only after the last refusal, so that a bad name leaves an open port running.
    Close();
    // Empty for COM1, which Device then resolves at each call.
    binding_->device = std::move(device);
    binding_->shownName = port.empty() ? "COM1" : std::string(port);
    return true;
}

std::optional<std::filesystem::path> BoardSession::Device() const {
    if (binding_->device) return binding_->device;
    return platform::ResolveDeviceName(platform::kSessionPortName);
}

bool BoardSession::Open() {
    // A pulse's timer left running would raise its line on the newly opened port.
    EndTimedFunctions();
    if (driver_->IsOpen()) driver_->ClosePort();
    driver_->SetComPort(pnCOM1);
    driver_->SetComPortSpeed(br57600);
    // Opening raises both lines; from here LineFunction keeps the two flags in step.
    dtr_ = rts_ = true;
    UnwatchBytes();
    if (!driver_->OpenPort()) return false;
    WatchBytes();
    return true;
}

void BoardSession::Close() {
    EndTimedFunctions();
    UnwatchBytes();
    driver_->ClosePort();
}

// ---- Reading as the bytes come ------------------------------------------------

void BoardSession::EnsureWindow() {
    // Made at first need and kept until the destructor; zero means that no timer or watch was ever
    // set.
    if (!window_) window_ = loop_.CreateHiddenWindow([this](platform::Message& message) { OnTimer(message); });
}

void BoardSession::WatchBytes() {
    // Opening, a port's return and the rewatch timer all come here, so a call with the watch
    // already set does nothing.
    if (!readAsBytesCome_ || !driver_->IsOpen() || watchingBytes_) return;
    const int descriptor = ports_.ReadableDescriptor(driver_->ComHandle());
    // Nothing to wait on: the driver's own polls still bring the bytes.
    if (descriptor < 0) return;
    EnsureWindow();
    watchingBytes_ = loop_.WatchReadable(window_, kBytesWatch, descriptor);
}

void BoardSession::UnwatchBytes() {
    if (!window_) return;
    // Left running, this timer would set the watch again while the driver still counts as open.
    loop_.KillTimer(window_, kRewatchTimer);
    if (watchingBytes_) loop_.UnwatchReadable(window_, kBytesWatch);
    watchingBytes_ = false;
}

// A poll of the driver now, as its timer's tick would make it.
void BoardSession::BytesReadable() {
    const std::uint64_t before = chunks_;
    platform::Message tick{platform::kWmTimer, kDriverTimer, 0, 0};
    driver_->PollWindowProc(tick);
    // The poll may itself have found the port lost or had it closed. The watch is then already
    // gone, and no pause may be started to bring it back.
    if (chunks_ != before || !watchingBytes_) return;
    // Before SetTimer, because UnwatchBytes kills the rewatch timer.
    UnwatchBytes();
    loop_.SetTimer(window_, kRewatchTimer, kRewatchMs);
}

bool BoardSession::IsOpen() const { return driver_->IsOpen(); }

// Both counts are asked for: a port asked for its output queue alone may
// sleep on a full one, which would hold every other board on the loop.
std::optional<std::size_t> BoardSession::WriteNow(const std::uint8_t* data, std::size_t size) {
    if (!driver_->IsOpen()) return std::nullopt;
    const platform::Handle handle = driver_->ComHandle();
    platform::CommStatus status;
    status.wanted = platform::kCountInQueue | platform::kCountOutQueue;
    if (!ports_.ClearCommError(handle, nullptr, &status)) {
        if (ports_.DeviceLost(handle)) return std::nullopt;
        // An error with the device still there means no room for now, so the caller may try again.
        return 0;
    }
    const std::uint32_t queueSize = driver_->ComPortOutBufSize();
    // Also keeps the unsigned subtraction below from wrapping. With a queue of 4096 holding 4000,
    // a write of 500 is cut to 96.
    if (status.cbOutQue >= queueSize || size == 0) return 0;
    const std::uint32_t wanted = static_cast<std::uint32_t>(std::min<std::size_t>(queueSize - status.cbOutQue, size));
    std::uint32_t written = 0;
    if (!ports_.WriteFile(handle, data, wanted, &written) && ports_.DeviceLost(handle)) return std::nullopt;
    return std::min(written, wanted);
}

// ---- Line functions ---------------------------------------------------------

bool BoardSession::LineFunction(std::uint32_t function) {
    if (!driver_->IsOpen()) {
        lineFailure_ = PortName() + " is not open";
        return false;
    }
    if (!driver_->EscapeCommFunction(function)) {
        lineFailure_ = driver_->LineFunctionFailure();
        if (lineFailure_.empty()) lineFailure_ = PortName() + " did not take it";
        return false;
    }
    lineFailure_.clear();
    // Only reached once the driver took the function, so a refused change leaves the flags alone.
    // Break functions have no flag.
    switch (function) {
    case platform::kSetDtr: dtr_ = true; break;
    case platform::kClrDtr: dtr_ = false; break;
    case platform::kSetRts: rts_ = true; break;
    case platform::kClrRts: rts_ = false; break;
    default: break;
    }
    return true;
}

bool BoardSession::PulseReset(ResetLine line) {
    if (line == ResetLine::None) {
        lineFailure_ = "no reset line chosen (DTR or RTS)";
        return false;
    }
    // One pulse at a time, as pulsing_ remembers a single line to raise again.
    if (pulsing_) {
        lineFailure_ = "a reset pulse is under way";
        return false;
    }
    if (!LineFunction(line == ResetLine::Dtr ? platform::kClrDtr : platform::kClrRts)) return false;
    EnsureWindow();
    pulsing_ = line;
    // Returns with the line still low; OnTimer raises it, so the loop must be running.
    loop_.SetTimer(window_, kResetTimer, kResetPulseMs);
    return true;
}

bool BoardSession::SendBreak() {
    if (breaking_) {
        lineFailure_ = "a break is under way";
        return false;
    }
    if (!LineFunction(platform::kSetBreak)) return false;
    EnsureWindow();
    // Kept apart from pulsing_, with its own timer, so a break and a reset pulse may overlap.
    breaking_ = true;
    loop_.SetTimer(window_, kBreakTimer, kBreakMs);
    return true;
}

bool BoardSession::SetDtr(bool raised) { return LineFunction(raised ? platform::kSetDtr : platform::kClrDtr); }

bool BoardSession::SetRts(bool raised) { return LineFunction(raised ? platform::kSetRts : platform::kClrRts); }

void BoardSession::OnTimer(platform::Message& message) {
    if (message.Msg == platform::kWmReadable && message.WParam == kBytesWatch) {
        // Ignores a readiness that arrives after the watch was ended.
        if (watchingBytes_) BytesReadable();
        return;
    }
    if (message.Msg != platform::kWmTimer) return;
    if (message.WParam == kRewatchTimer) {
        loop_.KillTimer(window_, kRewatchTimer);
        WatchBytes();
        return;
    }
    if (message.WParam == kResetTimer && pulsing_) {
        // Stopped at its first tick, so each pulse ends once.
        loop_.KillTimer(window_, kResetTimer);
        const ResetLine line = *pulsing_;
        // Cleared whether or not the line then rises, so a failure does not block the next
        // PulseReset.
        pulsing_.reset();
        LineFunction(line == ResetLine::Dtr ? platform::kSetDtr : platform::kSetRts);
    } else if (message.WParam == kBreakTimer && breaking_) {
        loop_.KillTimer(window_, kBreakTimer);
        breaking_ = false;
        LineFunction(platform::kClrBreak);
    }
}

// A closed port takes its lines down with it; the next open raises them.
void BoardSession::EndTimedFunctions() {
    // Without a window neither can be pending: both are set only after EnsureWindow.
    if (!window_) return;
    if (pulsing_) loop_.KillTimer(window_, kResetTimer);
    if (breaking_) loop_.KillTimer(window_, kBreakTimer);
    pulsing_.reset();
    breaking_ = false;
}

}  // namespace console
