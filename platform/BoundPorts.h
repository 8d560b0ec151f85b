// The process's ports as one board session's driver sees them: every call
// passes straight through, and the session's port opens under its binding
// (its own device, its own words about the port).
#pragma once

#include <memory>
#include <string>

#include "platform/PortBinding.h"
#include "platform/Ports.h"

namespace platform {

class BoundPorts final : public Ports {
public:
    // Owns neither; `binding` may change while no port of it is open.
    BoundPorts(Ports& ports, std::shared_ptr<const PortBinding> binding)
        : ports_(ports), binding_(std::move(binding)) {}

    Handle CreateFile(const std::string& name) override { return ports_.CreateFileAs(name, *binding_); }
    Handle ReopenFile(const std::string& name) override { return ports_.ReopenFileAs(name, *binding_); }
    bool CloseHandle(Handle h) override { return ports_.CloseHandle(h); }
    bool SetCommState(Handle h, const DeviceControlBlock& dcb) override { return ports_.SetCommState(h, dcb); }
    bool SetupComm(Handle h, std::uint32_t in, std::uint32_t out) override { return ports_.SetupComm(h, in, out); }
    bool SetCommTimeouts(Handle h, const CommTimeouts& t) override { return ports_.SetCommTimeouts(h, t); }
    bool PurgeComm(Handle h, std::uint32_t flags) override { return ports_.PurgeComm(h, flags); }
    bool ClearCommError(Handle h, std::uint32_t* errors, CommStatus* status) override {
        return ports_.ClearCommError(h, errors, status);
    }
    bool ReadFile(Handle h, void* buffer, std::uint32_t count, std::uint32_t* read) override {
        return ports_.ReadFile(h, buffer, count, read);
    }
    bool WriteFile(Handle h, const void* data, std::uint32_t count, std::uint32_t* written) override {
        return ports_.WriteFile(h, data, count, written);
    }
    bool GetCommModemStatus(Handle h, std::uint32_t* status) override { return ports_.GetCommModemStatus(h, status); }
    bool EscapeCommFunction(Handle h, std::uint32_t function) override { return ports_.EscapeCommFunction(h, function); }
    std::string LineFunctionFailure(Handle h) override { return ports_.LineFunctionFailure(h); }
    bool DeviceLost(Handle h) override { return ports_.DeviceLost(h); }
    std::string LossReason(Handle h) override { return ports_.LossReason(h); }
    int ReadableDescriptor(Handle h) override { return ports_.ReadableDescriptor(h); }
    OpenFailure LastOpenFailure() const override { return ports_.LastOpenFailure(); }

private:
    Ports& ports_;
    std::shared_ptr<const PortBinding> binding_;
};

}  // namespace platform
