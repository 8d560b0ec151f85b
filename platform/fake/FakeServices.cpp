#include "platform/fake/FakeServices.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace platform {
namespace {

constexpr std::uint32_t kPurgeAll = kPurgeTxAbort | kPurgeRxAbort | kPurgeTxClear | kPurgeRxClear;

// What a real device refuses outright, leaving its settings as they were.
bool Possible(const DeviceControlBlock& dcb) {
    if (dcb.ByteSize < 5 || dcb.ByteSize > 8) return false;
    if (dcb.Parity > kSpaceParity || dcb.StopBits > kTwoStopBits || dcb.BaudRate == 0) return false;
    const bool xonXoff = (dcb.Flags & (kDcbOutX | kDcbInX)) != 0;
    return !(xonXoff && dcb.XonChar == dcb.XoffChar);
}

std::uint32_t WriteTimeout(const CommTimeouts& t, std::uint32_t count) {
    const std::uint64_t ms = t.WriteTotalTimeoutConstant + std::uint64_t{t.WriteTotalTimeoutMultiplier} * count;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(ms, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

FakeServices::FakeServices() = default;

FakeDevice& FakeServices::Device(const std::string& name) { return devices_[name]; }

FakeDevice& FakeServices::Com(int number) { return Device("\\\\.\\COM" + std::to_string(number)); }

FakeDevice* FakeServices::DeviceOf(Handle h) {
    const auto it = handles_.find(h);
    return it == handles_.end() ? nullptr : &devices_[it->second];
}

FakeDevice* FakeServices::Live(Handle h) { return lost_.count(h) ? nullptr : DeviceOf(h); }

void FakeServices::Unplug(const std::string& name) {
    FakeDevice& device = Device(name);
    device.exists = false;
    device.open = false;
    for (const auto& [h, deviceName] : handles_)
        if (deviceName == name) lost_[h] = true;
}

void FakeServices::Plug(const std::string& name) {
    FakeDevice& device = Device(name);
    device.exists = true;
    device.dcb = {};
    device.timeouts = {};
    device.inQueueSize = device.outQueueSize = 0;
    device.rx.clear();
    device.farEndRead = device.tx.size();
}

void FakeServices::Repoint(const std::string& name) {
    for (LinkIdentity& link : Device(name).way) ++link.inode, ++link.changedSec;
}

bool FakeServices::DeviceLost(Handle h) {
    ++deviceLostQueries;
    return lost_.count(h) != 0;
}

std::vector<std::string> FakeServices::CallNames(bool withPolling) const {
    std::vector<std::string> names;
    for (const FakeCall& call : calls) {
        if (!withPolling && (call.name == "GetTickCount" || call.name == "ClearCommError")) continue;
        names.push_back(call.name);
    }
    return names;
}

int FakeServices::CountCalls(const std::string& name) const {
    return static_cast<int>(std::count_if(calls.begin(), calls.end(), [&](const FakeCall& c) { return c.name == name; }));
}

void FakeServices::Log(std::string name, std::vector<std::int64_t> args, std::string text) {
    if (onCall) onCall(name);
    calls.push_back({std::move(name), std::move(args), std::move(text)});
}

// A procedure may set or kill timers, destroy windows or fire timers again
// while it runs, so walk a snapshot and skip what went away meanwhile.
void FakeServices::FireTimers() {
    std::vector<std::pair<WindowHandle, std::uint32_t>> snapshot;
    for (const auto& entry : timers) snapshot.push_back(entry.first);
    for (const auto& [window, id] : snapshot) {
        if (!TimerActive(window, id)) continue;
        SendMessage(window, kWmTimer, id);
    }
}

// A procedure may change the timers while it runs, so the next one due is
// looked up afresh after every message. A timer the clock has passed by
// other means (Advance) fires once, not once per period missed, as a late
// event loop's timer does.
void FakeServices::RunClock(std::uint32_t ms) {
    const std::uint32_t end = now + ms;
    for (;;) {
        std::optional<std::pair<WindowHandle, std::uint32_t>> next;
        std::uint32_t nextIn = 0;
        for (const auto& [key, period] : timers) {
            const std::uint32_t due = timerDue_.try_emplace(key, now + period).first->second;
            const bool overdue = static_cast<std::int32_t>(due - now) < 0;
            const std::uint32_t in = overdue ? 0 : due - now;
            if (in <= end - now && (!next || in < nextIn)) {
                next = key;
                nextIn = in;
            }
        }
        if (!next) break;
        now += nextIn;
        timerDue_[*next] = now + std::max<std::uint32_t>(timers[*next], 1);
        SendMessage(next->first, kWmTimer, next->second);
    }
    now = end;
}

std::int32_t FakeServices::SendMessage(WindowHandle w, std::uint32_t msg, std::uint32_t wParam, std::int32_t lParam) {
    const auto it = windows_.find(w);
    if (it == windows_.end()) return 0;
    // A copy: the procedure may destroy its own window.
    WindowProcedure procedure = it->second;
    Message message{msg, wParam, lParam, 0};
    procedure(message);
    return message.Result;
}

// ---- Serial devices ---------------------------------------------------------

// The fake has no device map: a device is found again as it was first.
Handle FakeServices::ReopenFile(const std::string& name) {
    Log("ReopenFile", {}, name);
    return Open(name, true);
}

Handle FakeServices::CreateFile(const std::string& name) {
    Log("CreateFile", {}, name);
    return Open(name, false);
}

Handle FakeServices::Open(const std::string& name, bool afterLoss) {
    FakeDevice& device = Device(name);
    if (device.exists && device.foreignTerminal) {
        lastOpenFailure_ = {OpenFailure::Kind::kRefused, name + ": " + *device.foreignTerminal};
        return kInvalidHandle;
    }
    if (device.exists && afterLoss && !MayRetake(device.pseudoTerminal, wayAtOpen_[name], device.way)) {
        lastOpenFailure_ = {OpenFailure::Kind::kRefused, name + ": " + kReusedNumberText};
        return kInvalidHandle;
    }
    if (!device.exists || device.openRefused || device.open) {
        using Kind = OpenFailure::Kind;
        const Kind kind = !device.exists ? Kind::kAbsent : device.openRefused ? Kind::kDenied : Kind::kBusy;
        const char* what = !device.exists ? "no such device" : device.openRefused ? "access refused" : "busy";
        lastOpenFailure_ = {kind, name + ": " + what};
        return kInvalidHandle;
    }
    lastOpenFailure_ = {};
    wayAtOpen_[name] = device.way;
    device.open = true;
    const Handle h = nextHandle_++;
    handles_[h] = name;
    return h;
}

bool FakeServices::CloseHandle(Handle h) {
    Log("CloseHandle", {h});
    FakeDevice* device = DeviceOf(h);
    if (!device) return false;
    // A lost handle no longer holds its device, which may be open again.
    if (lost_.erase(h) == 0) device->open = false;
    handles_.erase(h);
    return true;
}

bool FakeServices::SetCommState(Handle h, const DeviceControlBlock& dcb) {
    Log("SetCommState", {h, dcb.BaudRate, dcb.Flags, dcb.XonLim, dcb.XoffLim, dcb.ByteSize, dcb.Parity, dcb.StopBits,
                         dcb.XonChar, dcb.XoffChar});
    FakeDevice* device = Live(h);
    if (!device || device->setCommStateFails || !Possible(dcb)) return false;
    device->dcb = dcb;
    if (!device->keepsOnly8BitsNoParity) return true;
    device->dcb.ByteSize = 8;
    device->dcb.Parity = kNoParity;
    return dcb.ByteSize == 8 && dcb.Parity == kNoParity;
}

bool FakeServices::SetupComm(Handle h, std::uint32_t inQueue, std::uint32_t outQueue) {
    Log("SetupComm", {h, inQueue, outQueue});
    FakeDevice* device = Live(h);
    if (!device) return false;
    device->inQueueSize = inQueue;
    device->outQueueSize = outQueue;
    return true;
}

bool FakeServices::SetCommTimeouts(Handle h, const CommTimeouts& t) {
    Log("SetCommTimeouts", {h, t.ReadIntervalTimeout, t.ReadTotalTimeoutMultiplier, t.ReadTotalTimeoutConstant,
                            t.WriteTotalTimeoutMultiplier, t.WriteTotalTimeoutConstant});
    FakeDevice* device = Live(h);
    if (!device) return false;
    device->timeouts = t;
    return true;
}

// The output side keeps what it took: bytes a write reported as taken are
// on their way and a purge must not lose them. Reads never wait, so there is
// no read in progress to abort: only the clear flag empties the input.
bool FakeServices::PurgeComm(Handle h, std::uint32_t flags) {
    Log("PurgeComm", {h, flags});
    FakeDevice* device = Live(h);
    if (!device || (flags & ~kPurgeAll)) return false;
    ++device->purges;
    if (flags & kPurgeRxClear) device->rx.clear();
    return true;
}

bool FakeServices::ClearCommError(Handle h, std::uint32_t* errors, CommStatus* status) {
    Log("ClearCommError", {h});
    FakeDevice* device = Live(h);
    if (!device || device->clearCommErrorFails) return false;
    if (errors) *errors = 0;
    if (status) {
        status->cbInQue = static_cast<std::uint32_t>(device->rx.size());
        status->cbOutQue = device->outQueue;
    }
    return true;
}

bool FakeServices::ReadFile(Handle h, void* buffer, std::uint32_t count, std::uint32_t* read) {
    Log("ReadFile", {h, count});
    if (read) *read = 0;
    FakeDevice* device = Live(h);
    if (!device || device->readFails) return false;
    const std::size_t n = std::min<std::size_t>(count, device->rx.size());
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::copy_n(device->rx.begin(), n, out);
    device->rx.erase(device->rx.begin(), device->rx.begin() + static_cast<std::ptrdiff_t>(n));
    if (read) *read = static_cast<std::uint32_t>(n);
    return true;
}

bool FakeServices::WriteFile(Handle h, const void* data, std::uint32_t count, std::uint32_t* written) {
    Log("WriteFile", {h, count});
    if (written) *written = 0;
    FakeDevice* device = Live(h);
    if (!device || device->writeFails) return false;
    std::uint32_t n = device->writeLimit ? std::min(count, *device->writeLimit) : count;
    if (device->capacity) {
        const std::size_t held = device->tx.size() - std::min(device->farEndRead, device->tx.size());
        const std::size_t room = *device->capacity - std::min<std::size_t>(held, *device->capacity);
        n = static_cast<std::uint32_t>(std::min<std::size_t>(n, room));
    }
    const auto* in = static_cast<const std::uint8_t*>(data);
    device->tx.insert(device->tx.end(), in, in + n);
    if (written) *written = n;
    if (n < count && device->shortWriteWaits) now += WriteTimeout(device->timeouts, count);
    return true;
}

bool FakeServices::GetCommModemStatus(Handle h, std::uint32_t* status) {
    Log("GetCommModemStatus", {h});
    FakeDevice* device = Live(h);
    if (!device || device->modemStatusFails) return false;
    if (status) *status = device->modemStatus;
    return true;
}

// ---- Clock and version ----------------------------------------------------------

std::uint32_t FakeServices::GetTickCount() {
    Log("GetTickCount");
    const std::uint32_t value = now;
    now += autoAdvance;
    return value;
}

bool FakeServices::GetVersionEx(OsVersionInfo* info) {
    Log("GetVersionEx", {info ? info->dwOSVersionInfoSize : 0});
    if (versionFails || !info || info->dwOSVersionInfoSize != kVersionInfoSize) return false;
    *info = version;
    info->dwOSVersionInfoSize = kVersionInfoSize;
    return true;
}

// ---- Windows, timers, beep ----------------------------------------------------

WindowHandle FakeServices::CreateHiddenWindow(WindowProcedure procedure) {
    const WindowHandle w = nextWindow_++;
    Log("CreateHiddenWindow", {static_cast<std::int64_t>(w)});
    windows_[w] = std::move(procedure);
    return w;
}

void FakeServices::DestroyWindow(WindowHandle window) {
    Log("DestroyWindow", {static_cast<std::int64_t>(window)});
    windows_.erase(window);
    std::erase_if(timers, [&](const auto& entry) { return entry.first.first == window; });
    std::erase_if(timerDue_, [&](const auto& entry) { return entry.first.first == window; });
    std::erase_if(watches, [&](const auto& entry) { return entry.first.first == window; });
}

bool FakeServices::SetTimer(WindowHandle window, std::uint32_t id, std::uint32_t periodMs) {
    Log("SetTimer", {static_cast<std::int64_t>(window), id, periodMs});
    if (!WindowExists(window)) return false;
    const std::uint32_t period = std::max(periodMs, kMinTimerPeriodMs);
    timers[{window, id}] = period;
    timerDue_[{window, id}] = now + period;
    return true;
}

bool FakeServices::WatchReadable(WindowHandle window, std::uint32_t id, int descriptor) {
    Log("WatchReadable", {static_cast<std::int64_t>(window), id, descriptor});
    if (!WindowExists(window) || descriptor < 0) return false;
    watches[{window, id}] = descriptor;
    return true;
}
bool FakeServices::UnwatchReadable(WindowHandle window, std::uint32_t id) {
    Log("UnwatchReadable", {static_cast<std::int64_t>(window), id});
    return watches.erase({window, id}) != 0;
}
bool FakeServices::KillTimer(WindowHandle window, std::uint32_t id) {
    Log("KillTimer", {static_cast<std::int64_t>(window), id});
    timerDue_.erase({window, id});
    return timers.erase({window, id}) != 0;
}

std::int32_t FakeServices::DefWindowProc(WindowHandle window, std::uint32_t msg, std::uint32_t wParam,
                                         std::int32_t lParam) {
    Log("DefWindowProc", {static_cast<std::int64_t>(window), msg, wParam, lParam});
    return defWindowProcResult;
}

void FakeServices::KeepWindowsAlive() {
    ++keepAlives;
    // Through a copy: the hook may replace itself.
    if (const auto hook = onKeepWindowsAlive) hook();
}

void FakeServices::DeliverHeldInput() {
    ++heldInputDeliveries;
    if (const auto hook = onDeliverHeldInput) hook();
}

int FakeServices::DeliverReadable() {
    std::vector<std::pair<std::pair<WindowHandle, std::uint32_t>, int>> snapshot(watches.begin(), watches.end());
    int sent = 0;
    for (const auto& [key, descriptor] : snapshot) {
        const auto it = watches.find(key);
        if (it == watches.end() || it->second != descriptor || !readable.count(descriptor)) continue;
        SendMessage(key.first, kWmReadable, key.second);
        ++sent;
    }
    return sent;
}

void FakeServices::RunMessageLoop(const std::function<bool()>& done) {
    ++messageLoopRuns;
    while (!done()) {
        const int delivered = DeliverReadable();
        if (done()) return;
        std::optional<std::uint32_t> nextIn;
        for (const auto& [key, period] : timers) {
            const std::uint32_t due = timerDue_.try_emplace(key, now + period).first->second;
            const std::uint32_t in = static_cast<std::int32_t>(due - now) < 0 ? 0 : due - now;
            if (!nextIn || in < *nextIn) nextIn = in;
        }
        if (!nextIn) {
            if (delivered == 0) return;
            continue;
        }
        RunClock(*nextIn);
    }
}

void FakeServices::MessageBeep(std::uint32_t type) {
    Log("MessageBeep", {type});
    ++beeps;
}

}  // namespace platform
