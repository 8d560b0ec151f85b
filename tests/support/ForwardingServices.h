// Passes every call on to another backend and counts the beeps: the real
// backend with a beep counter.
#pragma once

#include "platform/SystemServices.h"

class BeepCountingServices : public platform::SystemServices {
public:
    explicit BeepCountingServices(platform::SystemServices& inner) : inner_(inner) {}
    int beeps = 0;

    platform::Handle CreateFile(const std::string& n) override { return inner_.CreateFile(n); }
    bool CloseHandle(platform::Handle h) override { return inner_.CloseHandle(h); }
    bool SetCommState(platform::Handle h, const platform::DeviceControlBlock& d) override { return inner_.SetCommState(h, d); }
    bool SetupComm(platform::Handle h, std::uint32_t i, std::uint32_t o) override { return inner_.SetupComm(h, i, o); }
    bool SetCommTimeouts(platform::Handle h, const platform::CommTimeouts& t) override { return inner_.SetCommTimeouts(h, t); }
    bool PurgeComm(platform::Handle h, std::uint32_t f) override { return inner_.PurgeComm(h, f); }
    bool ClearCommError(platform::Handle h, std::uint32_t* e, platform::CommStatus* s) override {
        return inner_.ClearCommError(h, e, s);
    }
    bool ReadFile(platform::Handle h, void* b, std::uint32_t c, std::uint32_t* r) override { return inner_.ReadFile(h, b, c, r); }
    bool WriteFile(platform::Handle h, const void* d, std::uint32_t c, std::uint32_t* w) override {
        return inner_.WriteFile(h, d, c, w);
    }
    bool GetCommModemStatus(platform::Handle h, std::uint32_t* s) override { return inner_.GetCommModemStatus(h, s); }
    std::uint32_t GetTickCount() override { return inner_.GetTickCount(); }
    bool GetVersionEx(platform::OsVersionInfo* i) override { return inner_.GetVersionEx(i); }
    platform::WindowHandle CreateHiddenWindow(platform::WindowProcedure p) override {
        return inner_.CreateHiddenWindow(std::move(p));
    }
    void DestroyWindow(platform::WindowHandle w) override { inner_.DestroyWindow(w); }
    bool SetTimer(platform::WindowHandle w, std::uint32_t id, std::uint32_t ms) override { return inner_.SetTimer(w, id, ms); }
    bool KillTimer(platform::WindowHandle w, std::uint32_t id) override { return inner_.KillTimer(w, id); }
    std::int32_t DefWindowProc(platform::WindowHandle w, std::uint32_t m, std::uint32_t wp, std::int32_t lp) override {
        return inner_.DefWindowProc(w, m, wp, lp);
    }
    void MessageBeep(std::uint32_t) override { ++beeps; }

private:
    platform::SystemServices& inner_;
};
