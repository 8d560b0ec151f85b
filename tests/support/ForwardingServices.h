// Passes every call on to other ports and another loop, counting the calls
// and keeping the beeps: the real backend with counters.
#pragma once

#include "platform/Loop.h"
#include "platform/Ports.h"

// Stands between the code under test and a real backend: each call is handed on to the wrapped
// ports or loop with its arguments, and the result comes back as it was, while public counters
// record what went by. Only the beep stops here. A test reads the counters directly, and may set
// them back to zero between steps. They are plain integers without locking, so calls and reads
// belong on one thread.
class CountingServices : public platform::Ports, public platform::Loop {
public:
    CountingServices(platform::Ports& ports, platform::Loop& loop) : inner_(ports), loop_(loop) {}
    int beeps = 0;
    long calls = 0;  // every call but the beeps and the event-loop passes
    int keepAlives = 0, heldInputDeliveries = 0;
    long bytesWritten = 0;  // what the devices took
    int reopens = 0;        // tries to find a lost device again

    // The comma operator counts first and then returns what the inner call gives, so a failed open
    // counts as well. The other one-line forwards work the same way.
    platform::Handle CreateFile(const std::string& n) override { return ++calls, inner_.CreateFile(n); }
    // Raises both counters, so `reopens` is a part of `calls` and not an addition to it.
    platform::Handle ReopenFile(const std::string& n) override { return ++calls, ++reopens, inner_.ReopenFile(n); }
    platform::Handle CreateFileAs(const std::string& n, const platform::PortBinding& b) override {
        return ++calls, inner_.CreateFileAs(n, b);
    }
    platform::Handle ReopenFileAs(const std::string& n, const platform::PortBinding& b) override {
        return ++calls, ++reopens, inner_.ReopenFileAs(n, b);
    }
    bool CloseHandle(platform::Handle h) override { return ++calls, inner_.CloseHandle(h); }
    bool SetCommState(platform::Handle h, const platform::DeviceControlBlock& d) override { return ++calls, inner_.SetCommState(h, d); }
    bool SetupComm(platform::Handle h, std::uint32_t i, std::uint32_t o) override { return ++calls, inner_.SetupComm(h, i, o); }
    bool SetCommTimeouts(platform::Handle h, const platform::CommTimeouts& t) override { return ++calls, inner_.SetCommTimeouts(h, t); }
    bool PurgeComm(platform::Handle h, std::uint32_t f) override { return ++calls, inner_.PurgeComm(h, f); }
    bool ClearCommError(platform::Handle h, std::uint32_t* e, platform::CommStatus* s) override {
        return ++calls, inner_.ClearCommError(h, e, s);
    }
    bool ReadFile(platform::Handle h, void* b, std::uint32_t c, std::uint32_t* r) override { return ++calls, inner_.ReadFile(h, b, c, r); }
    bool WriteFile(platform::Handle h, const void* d, std::uint32_t c, std::uint32_t* w) override {
        ++calls;
        // A local count keeps bytesWritten right even when the caller passes no `w`. It starts at
        // 0, so an inner call that leaves it untouched adds nothing.
        std::uint32_t put = 0;
        const bool ok = inner_.WriteFile(h, d, c, &put);
        // Added whatever `ok` says: if 10 bytes are offered and the device takes 6, the total
        // grows by 6.
        bytesWritten += put;
        if (w) *w = put;
        return ok;
    }
    bool GetCommModemStatus(platform::Handle h, std::uint32_t* s) override { return ++calls, inner_.GetCommModemStatus(h, s); }
    bool EscapeCommFunction(platform::Handle h, std::uint32_t f) override { return ++calls, inner_.EscapeCommFunction(h, f); }
    // Not counted in `calls`, and neither are LossReason, ReadableDescriptor and LastOpenFailure
    // below: asking for these details leaves the figures as they were.
    std::string LineFunctionFailure(platform::Handle h) override { return inner_.LineFunctionFailure(h); }
    bool DeviceLost(platform::Handle h) override { return ++calls, inner_.DeviceLost(h); }
    std::string LossReason(platform::Handle h) override { return inner_.LossReason(h); }
    int ReadableDescriptor(platform::Handle h) override { return inner_.ReadableDescriptor(h); }
    platform::OpenFailure LastOpenFailure() const override { return inner_.LastOpenFailure(); }
    std::uint32_t GetTickCount() override { return ++calls, loop_.GetTickCount(); }
    bool GetVersionEx(platform::OsVersionInfo* i) override { return ++calls, loop_.GetVersionEx(i); }
    // The procedure is moved on to the inner loop as it is, so messages the loop delivers to it do
    // not pass through here and are not counted.
    platform::WindowHandle CreateHiddenWindow(platform::WindowProcedure p) override {
        return ++calls, loop_.CreateHiddenWindow(std::move(p));
    }
    void DestroyWindow(platform::WindowHandle w) override { ++calls, loop_.DestroyWindow(w); }
    bool SetTimer(platform::WindowHandle w, std::uint32_t id, std::uint32_t ms) override { return ++calls, loop_.SetTimer(w, id, ms); }
    bool KillTimer(platform::WindowHandle w, std::uint32_t id) override { return ++calls, loop_.KillTimer(w, id); }
    bool WatchReadable(platform::WindowHandle w, std::uint32_t id, int fd) override {
        return ++calls, loop_.WatchReadable(w, id, fd);
    }
    bool UnwatchReadable(platform::WindowHandle w, std::uint32_t id) override {
        return ++calls, loop_.UnwatchReadable(w, id);
    }
    std::int32_t DefWindowProc(platform::WindowHandle w, std::uint32_t m, std::uint32_t wp, std::int32_t lp) override {
        return ++calls, loop_.DefWindowProc(w, m, wp, lp);
    }
    // Has its own counter, like DeliverHeldInput, so the number of loop passes does not blur a
    // comparison of `calls`.
    void KeepWindowsAlive() override { ++keepAlives, loop_.KeepWindowsAlive(); }
    void DeliverHeldInput() override { ++heldInputDeliveries, loop_.DeliverHeldInput(); }
    // Not counted itself, but calls that handlers make through this object while the loop runs
    // are.
    void RunMessageLoop(const std::function<bool()>& done) override { loop_.RunMessageLoop(done); }
    // Counted and dropped, so a test run makes no sound through the inner loop.
    void MessageBeep(std::uint32_t) override { ++beeps; }

private:
    // Neither reference is owned: the ports and the loop must both outlive this object.
    platform::Ports& inner_;
    platform::Loop& loop_;
};
