// Serial ports over the network beside the local ones: a device name that
// the device map (or a --port) points at "rfc2217://HOST:PORT" or
// "tcp://HOST:PORT" opens a NetworkPort; every other name, and every other
// call, goes to the wrapped backend. Handles of network ports come from a
// range of their own, far above the wrapped backend's.
#pragma once

#include <map>
#include <memory>

#include "platform/SystemServices.h"
#include "platform/net/NetworkPort.h"

namespace platform {

class NetworkServices final : public SystemServices {
public:
    explicit NetworkServices(std::unique_ptr<SystemServices> local);
    ~NetworkServices() override;

    Handle CreateFile(const std::string& name) override;
    Handle ReopenFile(const std::string& name) override;
    bool CloseHandle(Handle h) override;
    bool SetCommState(Handle h, const DeviceControlBlock& dcb) override;
    bool SetupComm(Handle h, std::uint32_t inQueue, std::uint32_t outQueue) override;
    bool SetCommTimeouts(Handle h, const CommTimeouts& timeouts) override;
    bool PurgeComm(Handle h, std::uint32_t flags) override;
    bool ClearCommError(Handle h, std::uint32_t* errors, CommStatus* status) override;
    bool ReadFile(Handle h, void* buffer, std::uint32_t count, std::uint32_t* read) override;
    bool WriteFile(Handle h, const void* data, std::uint32_t count, std::uint32_t* written) override;
    bool GetCommModemStatus(Handle h, std::uint32_t* status) override;
    bool DeviceLost(Handle h) override;
    std::string LossReason(Handle h) override;
    OpenFailure LastOpenFailure() const override;

    std::uint32_t GetTickCount() override { return local_->GetTickCount(); }
    bool GetVersionEx(OsVersionInfo* info) override { return local_->GetVersionEx(info); }
    WindowHandle CreateHiddenWindow(WindowProcedure procedure) override {
        return local_->CreateHiddenWindow(std::move(procedure));
    }
    void DestroyWindow(WindowHandle window) override { local_->DestroyWindow(window); }
    bool SetTimer(WindowHandle window, std::uint32_t id, std::uint32_t periodMs) override {
        return local_->SetTimer(window, id, periodMs);
    }
    bool KillTimer(WindowHandle window, std::uint32_t id) override { return local_->KillTimer(window, id); }
    std::int32_t DefWindowProc(WindowHandle window, std::uint32_t msg, std::uint32_t wParam,
                               std::int32_t lParam) override {
        return local_->DefWindowProc(window, msg, wParam, lParam);
    }
    void KeepWindowsAlive() override { local_->KeepWindowsAlive(); }
    void DeliverHeldInput() override { local_->DeliverHeldInput(); }
    void RunMessageLoop(const std::function<bool()>& done) override { local_->RunMessageLoop(done); }
    void MessageBeep(std::uint32_t type) override { local_->MessageBeep(type); }

private:
    static constexpr Handle kFirstHandle = 0x40000000;
    Handle Open(const std::string& name, bool& network, bool afterLoss);
    NetworkPort* Find(Handle h);
    bool Local(Handle h) const { return h < kFirstHandle; }

    std::unique_ptr<SystemServices> local_;
    std::map<Handle, std::unique_ptr<NetworkPort>> ports_;
    std::map<std::string, PendingConnect> pending_;  // by device name, while lost
    OpenFailure lastFailure_;
    bool lastWasNetwork_ = false;
    Handle nextHandle_ = kFirstHandle - 1;
};

// The network port a device name stands for now, if it names one.
std::optional<PortUrl> NetworkPortOf(const std::string& name);

}  // namespace platform
