// In-memory stand-in for the ports and the loop, for tests: scriptable devices, a
// clock moved by hand, a log of every call with its arguments in order, and
// a beep counter. Timers do not fire by themselves: tests fire them. Its
// devices are ports under the one table, as every backend's are: handles and
// argument checks come from there.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/linux/DeviceWay.h"
#include "platform/Loop.h"
#include "platform/PortTable.h"

namespace platform {

// One scripted serial device.
struct FakeDevice {
    bool exists = true;           // false: CreateFile fails
    bool openRefused = false;     // true: CreateFile fails (busy, access refused)
    std::deque<std::uint8_t> rx;  // bytes waiting to be read
    std::vector<std::uint8_t> tx; // every byte the device took, in order
    std::uint32_t outQueue = 0;   // what ClearCommError reports as cbOutQue
    // Bytes WriteFile takes per call at most; nullopt: all it is given.
    std::optional<std::uint32_t> writeLimit;
    // Bytes of tx the device holds for a far end that has not read them, at
    // most: a full device takes nothing more. nullopt: no limit. The far end
    // has read tx up to farEndRead (tests move it).
    std::optional<std::uint32_t> capacity;
    std::size_t farEndRead = 0;
    // A write the device cannot take whole waits for room until its write
    // time-out runs out, on the fake clock, as a real device does. false: it
    // returns at once (the old fake, for tests that count a send loop's
    // passes by a clock that moves only at the passes).
    bool shortWriteWaits = true;
    // Like a pseudo-terminal: keeps every setting but the character format,
    // which stays 8 data bits without parity; SetCommState then fails
    // unless that is what it was asked for.
    bool keepsOnly8BitsNoParity = false;
    // Not the tool's to take (a session's terminal, the kernel's console):
    // every open is refused with this reason, e.g. "is the kernel's console".
    std::optional<std::string> foreignTerminal;
    // A pseudo-terminal: after a loss it is taken again only through a way
    // made since the last open (MayRetake); Repoint makes one.
    bool pseudoTerminal = false;
    DeviceWay way{LinkIdentity{1, 1, "/dev/pts/0", 0, 0}};  // the map's link to it
    std::uint32_t modemStatus = 0;
    bool clearCommErrorFails = false;
    bool readFails = false;
    bool writeFails = false;
    bool modemStatusFails = false;
    bool setCommStateFails = false;
    // Like a pseudo-terminal: no DTR and RTS to set or clear (a break is
    // taken, and changes nothing).
    bool noModemLines = false;
    DeviceControlBlock dcb{};     // what the device keeps of the SetCommStates
    CommTimeouts timeouts{};      // the last SetCommTimeouts
    std::uint32_t inQueueSize = 0, outQueueSize = 0;  // the last SetupComm
    int purges = 0;
    bool open = false;
};

// The handle or window comes first in `args`, then the numeric arguments in
// the order of the call: SetCommState logs {h, BaudRate, Flags, XonLim,
// XoffLim, ByteSize, Parity, StopBits, XonChar, XoffChar}; SetCommTimeouts
// its five fields; EscapeCommFunction {h, function}; ReadFile and WriteFile
// {h, count asked}; GetVersionEx {dwOSVersionInfoSize}; CreateHiddenWindow
// the window it made; CreateFile only `text`.
struct FakeCall {
    std::string name;                 // e.g. "SetTimer"
    std::vector<std::int64_t> args;   // numeric arguments, in order
    std::string text;                 // the string argument, if any
};

class FakeServices : public PortTable, public Loop {
public:
    // Handles count up from here, so a handle mixed up with a small number
    // (a count, a flag) shows.
    static constexpr Handle kFirstHandle = 0x100;

    FakeServices();
    ~FakeServices() override;

    // Devices by name ("\\.\COM1"); created on first use.
    FakeDevice& Device(const std::string& name);
    FakeDevice& Com(int number);  // Device("\\.\COM<number>")
    // The device behind an open handle, or null.
    FakeDevice* DeviceOf(Handle h);

    // Clock.
    std::uint32_t now = 0;
    void Advance(std::uint32_t ms) { now += ms; }
    // Added to the clock after every GetTickCount call (to let busy loops
    // run out their time-outs); 0 by default.
    std::uint32_t autoAdvance = 0;

    // Version query results.
    bool versionFails = false;
    OsVersionInfo version{kVersionInfoSize, 5, 0, 2195, kPlatformNt};

    // DefWindowProc's result.
    std::int32_t defWindowProcResult = 0;

    // Beeps.
    int beeps = 0;

    // The device goes away: every handle open on it fails from now on and
    // counts as lost, and it cannot be opened until Plug.
    void Unplug(const std::string& name);
    // The device comes back as a fresh one: nobody has set it up, and what
    // it held for either end went with the old one.
    void Plug(const std::string& name);
    // The link to the device made anew (re-created or re-pointed), as a
    // board or a bridge does when it makes its pseudo-terminal.
    void Repoint(const std::string& name);
    // DeviceLost is a question, asked only after a call failed; it is
    // counted here rather than logged, so the log holds the device's traffic.
    int deviceLostQueries = 0;

    // Every call, in order.
    std::vector<FakeCall> calls;
    void ClearCalls() { calls.clear(); }
    // The names of the calls, in order, optionally without the clock and
    // the queue queries that busy loops repeat.
    std::vector<std::string> CallNames(bool withPolling = true) const;
    int CountCalls(const std::string& name) const;

    // Called at the start of every logged call, with its name; tests use it
    // to script a device that drains or a clock that moves.
    std::function<void(const std::string& name)> onCall;

    // The shortest timer period: SetTimer raises shorter ones (0 among
    // them) to it, as the event-loop backend does.
    static constexpr std::uint32_t kMinTimerPeriodMs = 10;
    // The event-loop passes a long job asks for are counted here rather than
    // logged, so the log holds the same calls with or without them. The fake
    // has no event loop of its own: a test that wants one runs it in the hook.
    int keepAlives = 0;
    int heldInputDeliveries = 0;
    std::function<void()> onKeepWindowsAlive;
    std::function<void()> onDeliverHeldInput;

    // Timers: the active ones per window, with their periods.
    std::map<std::pair<WindowHandle, std::uint32_t>, std::uint32_t> timers;
    bool TimerActive(WindowHandle w, std::uint32_t id) const { return timers.count({w, id}) != 0; }
    // Watched descriptors per window. A descriptor is readable while
    // `readable` holds it (the test's to say and to clear, as a read would).
    std::map<std::pair<WindowHandle, std::uint32_t>, int> watches;
    std::set<int> readable;
    // Sends kWmReadable to every watch whose descriptor is readable (once
    // each); the number sent.
    int DeliverReadable();
    // Sends kWmTimer to every window with an active timer (once per timer),
    // as the event loop would when their periods come round.
    void FireTimers();
    // Moves the clock on by `ms`, sending kWmTimer each time a timer's
    // period comes round (a timer set at t fires at t + period, t + 2 period...).
    void RunClock(std::uint32_t ms);
    // Sends a message straight to a window's procedure; returns its Result.
    std::int32_t SendMessage(WindowHandle w, std::uint32_t msg, std::uint32_t wParam = 0, std::int32_t lParam = 0);
    bool WindowExists(WindowHandle w) const { return windows_.count(w) != 0; }

    // Ports and Loop, in one log. Each port call is logged, then made
    // through the table.
    Handle CreateFile(const std::string& name) override;
    Handle ReopenFile(const std::string& name) override;
    // The fake's devices go by name: a session's binding changes nothing.
    Handle CreateFileAs(const std::string& name, const PortBinding&) override { return CreateFile(name); }
    Handle ReopenFileAs(const std::string& name, const PortBinding&) override { return ReopenFile(name); }
    bool CloseHandle(Handle h) override;
    bool SetCommState(Handle h, const DeviceControlBlock& dcb) override;
    bool SetupComm(Handle h, std::uint32_t inQueue, std::uint32_t outQueue) override;
    bool SetCommTimeouts(Handle h, const CommTimeouts& timeouts) override;
    bool PurgeComm(Handle h, std::uint32_t flags) override;
    bool ClearCommError(Handle h, std::uint32_t* errors, CommStatus* status) override;
    bool ReadFile(Handle h, void* buffer, std::uint32_t count, std::uint32_t* read) override;
    bool WriteFile(Handle h, const void* data, std::uint32_t count, std::uint32_t* written) override;
    bool GetCommModemStatus(Handle h, std::uint32_t* status) override;
    bool EscapeCommFunction(Handle h, std::uint32_t function) override;
    bool DeviceLost(Handle h) override;
    std::uint32_t GetTickCount() override;
    bool GetVersionEx(OsVersionInfo* info) override;
    WindowHandle CreateHiddenWindow(WindowProcedure procedure) override;
    void DestroyWindow(WindowHandle window) override;
    bool SetTimer(WindowHandle window, std::uint32_t id, std::uint32_t periodMs) override;
    bool KillTimer(WindowHandle window, std::uint32_t id) override;
    bool WatchReadable(WindowHandle window, std::uint32_t id, int descriptor) override;
    bool UnwatchReadable(WindowHandle window, std::uint32_t id) override;
    std::int32_t DefWindowProc(WindowHandle window, std::uint32_t msg, std::uint32_t wParam,
                               std::int32_t lParam) override;
    void KeepWindowsAlive() override;
    void DeliverHeldInput() override;
    // Readable watches first, then the clock jumps to the next timer that
    // comes due and fires it, until `done` holds; with nothing readable and
    // no timer running nothing could change, and it returns. Counted in
    // messageLoopRuns.
    void RunMessageLoop(const std::function<bool()>& done) override;
    int messageLoopRuns = 0;
    void MessageBeep(std::uint32_t type) override;

private:
    class Opener;
    class DevicePort;

    void Log(std::string name, std::vector<std::int64_t> args = {}, std::string text = {});

    std::map<std::string, FakeDevice> devices_;
    // Unplugs by device name: a port opened before the last one is lost.
    std::map<std::string, int> unplugs_;
    std::map<WindowHandle, WindowProcedure> windows_;
    // When each timer fires next under RunClock.
    std::map<std::pair<WindowHandle, std::uint32_t>, std::uint32_t> timerDue_;
    WindowHandle nextWindow_ = 0x1000;
};

}  // namespace platform
