/*
 * Simulates serial devices, hidden windows, timers and the clock in memory, so code can run
 * without hardware or real waiting. A serial call is logged, then handed to the PortTable base,
 * whose ports Opener makes; a DevicePort keeps only its device's name and looks up the shared
 * FakeDevice again at each call. That record holds the queues, the settings and the switches that
 * make calls fail. Time is the counter `now`, moved by RunClock, by tick queries and by short
 * writes, but timers fire only from RunClock, RunMessageLoop and FireTimers. Window messages are
 * plain function calls made through SendMessage, so procedures run inside the call that caused
 * them and may re-enter the fake.
 */
#include "platform/fake/FakeServices.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <utility>

namespace platform {
namespace {

constexpr std::uint32_t kPurgeAll = kPurgeTxAbort | kPurgeRxAbort | kPurgeTxClear | kPurgeRxClear;

// What a real device refuses outright, leaving its settings as they were.
bool Possible(const DeviceControlBlock& dcb) {
    if (dcb.ByteSize < 5 || dcb.ByteSize > 8) return false;
    if (dcb.Parity > kSpaceParity || dcb.StopBits > kTwoStopBits || dcb.BaudRate == 0) return false;
    const bool xonXoff = (dcb.Flags & (kDcbOutX | kDcbInX)) != 0;
    // Equal XON and XOFF characters matter only when software flow control is on in either
    // direction; with both flags clear, two zero characters pass.
    return !(xonXoff && dcb.XonChar == dcb.XoffChar);
}

// The time a write of `count` bytes may take: a constant of 100 ms and a multiplier of 2 give 200
// ms for 50 bytes. The sum is formed in 64 bits and capped at the largest 32-bit value, so a huge
// multiplier cannot wrap round to a short wait.
std::uint32_t WriteTimeout(const CommTimeouts& t, std::uint32_t count) {
    const std::uint64_t ms = t.WriteTotalTimeoutConstant + std::uint64_t{t.WriteTotalTimeoutMultiplier} * count;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(ms, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

// One open device, a port of the table; each call was logged on its way.
class FakeServices::DevicePort final : public Port {
public:
    // Notes how often this name has been unplugged so far, which Lost() compares later. The lookup
    // goes through name_, since the parameter has been moved from by then, and so relies on name_
    // being declared before unplugsAtOpen_.
    DevicePort(FakeServices& fake, std::string name)
        : fake_(fake), name_(std::move(name)), unplugsAtOpen_(fake.unplugs_[name_]) {}
    // A lost port no longer holds its device, which may be open again.
    ~DevicePort() override {
        if (!Lost()) fake_.Device(name_).open = false;
    }

    FakeDevice& Held() { return fake_.Device(name_); }

    bool ApplySettings(const DeviceControlBlock& dcb) override {
        FakeDevice* device = Live();
        // A refusal here leaves the device's earlier settings untouched, unlike the partial
        // success below.
        if (!device || device->setCommStateFails || !Possible(dcb)) return false;
        device->dcb = dcb;
        // Such a device takes the rest of the settings but forces 8 bits without parity, and
        // reports failure if anything else was asked. A request for 9600 baud, 7 bits, even parity
        // returns false, yet leaves the device at 9600 baud, 8 bits, no parity.
        if (!device->keepsOnly8BitsNoParity) return true;
        device->dcb.ByteSize = 8;
        device->dcb.Parity = kNoParity;
        return dcb.ByteSize == 8 && dcb.Parity == kNoParity;
    }

    bool SetQueueSizes(std::uint32_t inQueue, std::uint32_t outQueue) override {
        FakeDevice* device = Live();
        if (!device) return false;
        device->inQueueSize = inQueue;
        device->outQueueSize = outQueue;
        return true;
    }

    bool SetTimeouts(const CommTimeouts& t) override {
        FakeDevice* device = Live();
        if (!device) return false;
        device->timeouts = t;
        return true;
    }

    // The output side keeps what it took: bytes a write reported as taken
    // are on their way and a purge must not lose them. Reads never wait, so
    // there is no read in progress to abort: only the clear flag empties the
    // input.
    bool Purge(std::uint32_t flags) override {
        FakeDevice* device = Live();
        // A flag outside the four known ones refuses the whole call, so `purges` counts accepted
        // purges only.
        if (!device || (flags & ~kPurgeAll)) return false;
        ++device->purges;
        if (flags & kPurgeRxClear) device->rx.clear();
        return true;
    }

    bool QueueCounts(CommStatus& status) override {
        FakeDevice* device = Live();
        // Both counts are filled in whatever status.wanted asks for.
        if (!device || device->clearCommErrorFails) return false;
        status.cbInQue = static_cast<std::uint32_t>(device->rx.size());
        status.cbOutQue = device->outQueue;
        return true;
    }

    bool Read(void* buffer, std::uint32_t count, std::uint32_t& read) override {
        FakeDevice* device = Live();
        if (!device || device->readFails) return false;
        // Takes at most what is queued: with 10 bytes waiting and a count of 4, the first 4 are
        // copied out and removed and 6 stay. An empty queue is a success with 0 bytes read, not a
        // failure.
        const std::size_t n = std::min<std::size_t>(count, device->rx.size());
        auto* out = static_cast<std::uint8_t*>(buffer);
        std::copy_n(device->rx.begin(), n, out);
        device->rx.erase(device->rx.begin(), device->rx.begin() + static_cast<std::ptrdiff_t>(n));
        read = static_cast<std::uint32_t>(n);
        return true;
    }

    bool Write(const void* data, std::uint32_t count, std::uint32_t& written) override {
        FakeDevice* device = Live();
        if (!device || device->writeFails) return false;
        std::uint32_t n = device->writeLimit ? std::min(count, *device->writeLimit) : count;
        if (device->capacity) {
            // tx keeps every byte ever written, and farEndRead says how many of them the far end
            // has consumed; the rest fill the device's buffer. With a capacity of 16, 20 bytes in
            // tx and 10 read, 10 are held and 6 more fit. Both min calls keep the unsigned
            // subtractions from going below zero when farEndRead or the held bytes exceed their
            // limit.
            const std::size_t held = device->tx.size() - std::min(device->farEndRead, device->tx.size());
            const std::size_t room = *device->capacity - std::min<std::size_t>(held, *device->capacity);
            n = static_cast<std::uint32_t>(std::min<std::size_t>(n, room));
        }
        const auto* in = static_cast<const std::uint8_t*>(data);
        device->tx.insert(device->tx.end(), in, in + n);
        written = n;
        // A short write costs the time-out for the whole request, not just for the bytes left
        // over. Only the clock moves; timers that fall due meanwhile wait for the next RunClock.
        // The call still succeeds, so the caller must look at `written`.
        if (n < count && device->shortWriteWaits) fake_.now += WriteTimeout(device->timeouts, count);
        return true;
    }

    bool ModemStatus(std::uint32_t& status) override {
        FakeDevice* device = Live();
        if (!device || device->modemStatusFails) return false;
        status = device->modemStatus;
        return true;
    }

    bool LineFunction(std::uint32_t function) override {
        FakeDevice* device = Live();
        // Setting and clearing a break work without modem lines; every other function needs them.
        const bool modemLine = function != kSetBreak && function != kClrBreak;
        lineFunctionText_ = !device                            ? std::string("the device has gone")
                            : modemLine && device->noModemLines ? "the device has no modem lines"
                                                                : std::string();
        // The text doubles as the result: empty means success, and each call replaces the text of
        // the one before.
        return lineFunctionText_.empty();
    }
    std::string LineFunctionText() const override { return lineFunctionText_; }

    bool Lost() const override {
        const auto it = fake_.unplugs_.find(name_);
        // Compares counts instead of asking whether the device exists, so a port stays lost after
        // its device returns. A port opened at count 0 sees 1 after Unplug, and Plug leaves that
        // at 1; a port opened then remembers 1 and works.
        return it != fake_.unplugs_.end() && it->second != unplugsAtOpen_;
    }

private:
    // The device while it is still there, or null.
    FakeDevice* Live() { return Lost() ? nullptr : &Held(); }

    FakeServices& fake_;
    std::string name_;
    int unplugsAtOpen_;
    std::string lineFunctionText_;
};

// The fake has no device map: a device is found again as it was first.
class FakeServices::Opener final : public PortOpener {
public:
    explicit Opener(FakeServices& fake) : fake_(fake) {}

    std::unique_ptr<Port> Open(const std::string& name, bool afterLoss) override {
        FakeDevice& device = fake_.Device(name);
        // An absent device skips this test and the next, so it is reported as absent rather than
        // refused.
        if (device.exists && device.foreignTerminal) {
            lastFailure_ = {OpenFailure::Kind::kRefused, name + ": " + *device.foreignTerminal};
            return nullptr;
        }
        // Only an open after a loss is held against the way recorded at the last successful open.
        // A refusal leaves that record alone, so later tries are measured against the same way.
        if (device.exists && afterLoss && !MayRetake(device.pseudoTerminal, wayAtOpen_[name], device.way)) {
            lastFailure_ = {OpenFailure::Kind::kRefused, name + ": " + kReusedNumberText};
            return nullptr;
        }
        if (!device.exists || device.openRefused || device.open) {
            using Kind = OpenFailure::Kind;
            // When several reasons hold, absent wins over denied and denied over busy. Busy means
            // that a port which is not lost still has the device, as opens are exclusive.
            const Kind kind = !device.exists ? Kind::kAbsent : device.openRefused ? Kind::kDenied : Kind::kBusy;
            const char* what = !device.exists ? "no such device" : device.openRefused ? "access refused" : "busy";
            lastFailure_ = {kind, name + ": " + what};
            return nullptr;
        }
        // Resets the failure to kNone, so LastFailure() always speaks of the latest open.
        lastFailure_ = {};
        wayAtOpen_[name] = device.way;
        device.open = true;
        return std::make_unique<DevicePort>(fake_, name);
    }

    OpenFailure LastFailure() const override { return lastFailure_; }

private:
    FakeServices& fake_;
    OpenFailure lastFailure_;
    std::map<std::string, DeviceWay> wayAtOpen_;  // by name, at the last open that worked
};

// The base is built before the fake's own members, so Opener's constructor may store the reference
// but must not use the devices yet.
FakeServices::FakeServices() : PortTable(std::make_unique<Opener>(*this), kFirstHandle) {}

// The ports reach back into the devices: they go first.
FakeServices::~FakeServices() { CloseAll(); }

// Asking for an unknown name adds a default device under it, so a test can set up a device before
// anything opens it.
FakeDevice& FakeServices::Device(const std::string& name) { return devices_[name]; }

FakeDevice& FakeServices::Com(int number) { return Device("\\\\.\\COM" + std::to_string(number)); }

// Null for a handle the table does not know. A lost port still leads to its device's record. The
// cast holds because Opener, which makes this table's ports, creates nothing but DevicePort.
FakeDevice* FakeServices::DeviceOf(Handle h) {
    Port* port = Find(h);
    return port ? &static_cast<DevicePort*>(port)->Held() : nullptr;
}

void FakeServices::Unplug(const std::string& name) {
    FakeDevice& device = Device(name);
    device.exists = false;
    // Frees the name for a new open even while the old port is still in the table; the raised
    // count below is what turns that port into a lost one.
    device.open = false;
    ++unplugs_[name];
}

// The device comes back with blank settings and an empty input queue, while switches such as
// writeFails keep their values. Ports from before the loss stay lost, because the unplug count is
// not touched.
void FakeServices::Plug(const std::string& name) {
    FakeDevice& device = Device(name);
    device.exists = true;
    device.dcb = {};
    device.timeouts = {};
    device.inQueueSize = device.outQueueSize = 0;
    device.rx.clear();
    // Keeps tx as the record of all that was written, but counts it as read: with 30 bytes in it,
    // none takes up capacity after the return.
    device.farEndRead = device.tx.size();
}

void FakeServices::Repoint(const std::string& name) {
    // Alters the identity of every link on the device's way, so it no longer equals the one
    // recorded at the last open. A device with no links is unchanged.
    for (LinkIdentity& link : Device(name).way) ++link.inode, ++link.changedSec;
}

bool FakeServices::DeviceLost(Handle h) {
    // Counted apart instead of logged, so these queries do not show up in `calls`.
    ++deviceLostQueries;
    return PortTable::DeviceLost(h);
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
    // The hook runs before the entry is added and before the logged call takes effect. Calls it
    // makes on the fake itself therefore come earlier in the list.
    if (onCall) onCall(name);
    calls.push_back({std::move(name), std::move(args), std::move(text)});
}

// A procedure may set or kill timers, destroy windows or fire timers again
// while it runs, so walk a snapshot and skip what went away meanwhile.
void FakeServices::FireTimers() {
    // Sends one tick for each timer, due or not. Neither the clock nor the due times move, so
    // RunClock keeps its own schedule.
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
// event loop's timer does. A procedure may run a loop of its own (a modal
// dialog) that moves the clock past `end`: the clock never goes back.
void FakeServices::RunClock(std::uint32_t ms) {
    const std::uint32_t end = now + ms;
    for (;;) {
        // Signed differences keep the order right when the counter wraps: from 0xFFFFFFF0, 0x20 ms
        // end at 0x10. For this, `ms` must stay below 2^31, as a larger span reads as already
        // past.
        if (static_cast<std::int32_t>(end - now) < 0) return;
        std::optional<std::pair<WindowHandle, std::uint32_t>> next;
        std::uint32_t nextIn = 0;
        for (const auto& [key, period] : timers) {
            // A timer with no due time yet gets one a full period from now; one that has it keeps
            // it.
            const std::uint32_t due = timerDue_.try_emplace(key, now + period).first->second;
            const bool overdue = static_cast<std::int32_t>(due - now) < 0;
            const std::uint32_t in = overdue ? 0 : due - now;
            // A timer due exactly at `end` still fires. With a period of 100, a run of 250 ms from
            // a fresh start ticks at 100 and 200, then stops at 250 with the next tick due at 300.
            if (in <= end - now && (!next || in < nextIn)) {
                next = key;
                nextIn = in;
            }
        }
        if (!next) break;
        now += nextIn;
        // Set before the message goes out, so a procedure that kills or restarts its timer has the
        // last word. The minimum of 1 ms makes a period of 0 move on; otherwise it would be due at
        // the same moment for ever.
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
    // The result starts at 0, so a procedure that leaves it alone answers the same as a window
    // that is gone.
    Message message{msg, wParam, lParam, 0};
    procedure(message);
    return message.Result;
}

// ---- Serial devices ---------------------------------------------------------

Handle FakeServices::CreateFile(const std::string& name) {
    // As in the calls below, logging comes first, so a call that fails or names a bad handle is
    // recorded too.
    Log("CreateFile", {}, name);
    return PortTable::CreateFile(name);
}

Handle FakeServices::ReopenFile(const std::string& name) {
    Log("ReopenFile", {}, name);
    return PortTable::ReopenFile(name);
}

bool FakeServices::CloseHandle(Handle h) {
    Log("CloseHandle", {h});
    return PortTable::CloseHandle(h);
}

bool FakeServices::SetCommState(Handle h, const DeviceControlBlock& dcb) {
    Log("SetCommState", {h, dcb.BaudRate, dcb.Flags, dcb.XonLim, dcb.XoffLim, dcb.ByteSize, dcb.Parity, dcb.StopBits,
                         dcb.XonChar, dcb.XoffChar});
    return PortTable::SetCommState(h, dcb);
}

bool FakeServices::SetupComm(Handle h, std::uint32_t inQueue, std::uint32_t outQueue) {
    Log("SetupComm", {h, inQueue, outQueue});
    return PortTable::SetupComm(h, inQueue, outQueue);
}

bool FakeServices::SetCommTimeouts(Handle h, const CommTimeouts& t) {
    Log("SetCommTimeouts", {h, t.ReadIntervalTimeout, t.ReadTotalTimeoutMultiplier, t.ReadTotalTimeoutConstant,
                            t.WriteTotalTimeoutMultiplier, t.WriteTotalTimeoutConstant});
    return PortTable::SetCommTimeouts(h, t);
}

bool FakeServices::PurgeComm(Handle h, std::uint32_t flags) {
    Log("PurgeComm", {h, flags});
    return PortTable::PurgeComm(h, flags);
}

bool FakeServices::ClearCommError(Handle h, std::uint32_t* errors, CommStatus* status) {
    Log("ClearCommError", {h});
    return PortTable::ClearCommError(h, errors, status);
}

bool FakeServices::ReadFile(Handle h, void* buffer, std::uint32_t count, std::uint32_t* read) {
    Log("ReadFile", {h, count});
    return PortTable::ReadFile(h, buffer, count, read);
}

bool FakeServices::WriteFile(Handle h, const void* data, std::uint32_t count, std::uint32_t* written) {
    Log("WriteFile", {h, count});
    return PortTable::WriteFile(h, data, count, written);
}

bool FakeServices::GetCommModemStatus(Handle h, std::uint32_t* status) {
    Log("GetCommModemStatus", {h});
    return PortTable::GetCommModemStatus(h, status);
}

bool FakeServices::EscapeCommFunction(Handle h, std::uint32_t function) {
    Log("EscapeCommFunction", {h, function});
    return PortTable::EscapeCommFunction(h, function);
}

// ---- Clock and version ----------------------------------------------------------

std::uint32_t FakeServices::GetTickCount() {
    Log("GetTickCount");
    const std::uint32_t value = now;
    // The caller gets the time before the step: at 100 with a step of 5 it reads 100 and the clock
    // is left at 105. A step above 0 lets a loop that polls the clock reach its deadline.
    now += autoAdvance;
    return value;
}

bool FakeServices::GetVersionEx(OsVersionInfo* info) {
    Log("GetVersionEx", {info ? info->dwOSVersionInfoSize : 0});
    // The caller must fill in the size beforehand; a null pointer or another size fails and leaves
    // `info` as it was.
    if (versionFails || !info || info->dwOSVersionInfoSize != kVersionInfoSize) return false;
    *info = version;
    // The assignment above overwrote the size with the one stored in `version`.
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
    // Timers and watches go with their window. A timer left behind would keep RunMessageLoop
    // advancing the clock for a window that no longer answers.
    std::erase_if(timers, [&](const auto& entry) { return entry.first.first == window; });
    std::erase_if(timerDue_, [&](const auto& entry) { return entry.first.first == window; });
    std::erase_if(watches, [&](const auto& entry) { return entry.first.first == window; });
}

bool FakeServices::SetTimer(WindowHandle window, std::uint32_t id, std::uint32_t periodMs) {
    Log("SetTimer", {static_cast<std::int64_t>(window), id, periodMs});
    if (!WindowExists(window)) return false;
    // The log shows the period asked for, while the timer runs at no less than the minimum.
    // Setting an existing timer again replaces its period and starts it afresh.
    const std::uint32_t period = std::max(periodMs, kMinTimerPeriodMs);
    timers[{window, id}] = period;
    timerDue_[{window, id}] = now + period;
    return true;
}

bool FakeServices::WatchReadable(WindowHandle window, std::uint32_t id, int descriptor) {
    Log("WatchReadable", {static_cast<std::int64_t>(window), id, descriptor});
    if (!WindowExists(window) || descriptor < 0) return false;
    // One descriptor for each window and id: a second call with the same pair replaces the first.
    watches[{window, id}] = descriptor;
    return true;
}
bool FakeServices::UnwatchReadable(WindowHandle window, std::uint32_t id) {
    Log("UnwatchReadable", {static_cast<std::int64_t>(window), id});
    return watches.erase({window, id}) != 0;
}
bool FakeServices::KillTimer(WindowHandle window, std::uint32_t id) {
    Log("KillTimer", {static_cast<std::int64_t>(window), id});
    // A due time left behind would be picked up by a later timer with the same key that is put
    // straight into `timers`.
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
        // An earlier procedure in this round may have dropped the watch, moved it to another
        // descriptor or drained this one. Nothing here removes the descriptor from `readable`, so
        // it is announced again next round until someone does.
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
        // Input may have met the condition, and then the clock must not jump on to the next timer.
        if (done()) return;
        std::optional<std::uint32_t> nextIn;
        for (const auto& [key, period] : timers) {
            const std::uint32_t due = timerDue_.try_emplace(key, now + period).first->second;
            const std::uint32_t in = static_cast<std::int32_t>(due - now) < 0 ? 0 : due - now;
            if (!nextIn || in < *nextIn) nextIn = in;
        }
        if (!nextIn) {
            // With no timers and nothing delivered, no later round could change anything, so the
            // loop gives up even though `done` does not hold. After a delivery it asks again.
            if (delivered == 0) return;
            continue;
        }
        // Jumps straight to the earliest due time: at 1000, with timers due at 1030 and 1100, it
        // runs 30 ms and the first one fires. An overdue timer gives 0, which fires it without
        // moving the clock.
        RunClock(*nextIn);
    }
}

void FakeServices::MessageBeep(std::uint32_t type) {
    Log("MessageBeep", {type});
    ++beeps;
}

}  // namespace platform
