// Keeps a port open across the loss of its device. Wraps a backend: while
// the device behaves, every call passes straight through. When the backend
// reports the device behind a handle as gone, its descriptor is released at
// once and the handle stays valid: calls on it fail at once, and a queue
// count looks for the device again by its name, at most every 250 ms. When
// it opens, it gets the line settings, queue sizes and time-outs last asked
// for, its input queue is purged, and the handle works again.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/LostDevice.h"
#include "platform/SystemServices.h"

namespace platform {

class ReconnectingServices final : public SystemServices {
public:
    // One line for the user (an open that failed, a loss, a return).
    using Reporter = std::function<void(const std::string& line)>;

    // Does not own `backend`.
    explicit ReconnectingServices(SystemServices& backend);
    explicit ReconnectingServices(std::unique_ptr<SystemServices> backend);

    // Where the lines go; standard error unless set.
    void SetReporter(Reporter reporter) { report_ = std::move(reporter); }

    Handle CreateFile(const std::string& name) override;
    Handle ReopenFile(const std::string& name) override { return backend_.ReopenFile(name); }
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
    OpenFailure LastOpenFailure() const override { return backend_.LastOpenFailure(); }

    std::uint32_t GetTickCount() override { return backend_.GetTickCount(); }
    bool GetVersionEx(OsVersionInfo* info) override { return backend_.GetVersionEx(info); }
    WindowHandle CreateHiddenWindow(WindowProcedure procedure) override;
    void DestroyWindow(WindowHandle window) override { backend_.DestroyWindow(window); }
    bool SetTimer(WindowHandle window, std::uint32_t id, std::uint32_t periodMs) override;
    bool KillTimer(WindowHandle window, std::uint32_t id) override { return backend_.KillTimer(window, id); }
    std::int32_t DefWindowProc(WindowHandle window, std::uint32_t msg, std::uint32_t wParam,
                               std::int32_t lParam) override;
    void KeepWindowsAlive() override { backend_.KeepWindowsAlive(); }
    void DeliverHeldInput() override { backend_.DeliverHeldInput(); }
    void RunMessageLoop(const std::function<bool()>& done) override { backend_.RunMessageLoop(done); }
    void MessageBeep(std::uint32_t type) override { backend_.MessageBeep(type); }

private:
    struct Port {
        std::string name;
        Handle device = 0;  // the backend's handle; 0 while the device is gone
        std::optional<DeviceControlBlock> dcb;
        std::optional<std::pair<std::uint32_t, std::uint32_t>> queueSizes;
        std::optional<CommTimeouts> timeouts;
        std::optional<LostDevice> lost;
    };

    Port* Find(Handle h);
    // After a failed call: releases the device if the backend says it went.
    void CheckLost(Port& port);
    // Looks for a lost device again if it is time to.
    void Retry(Port& port);
    void Report(const std::string& line) const;

    std::unique_ptr<SystemServices> owned_;
    SystemServices& backend_;
    Reporter report_;
    std::map<Handle, Port> ports_;
    Handle nextHandle_ = 0;
};

}  // namespace platform
