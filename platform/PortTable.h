// The ports of a process by handle: the Win32-shaped calls over Port objects,
// with the argument checks every backend makes. Handles are positive and not
// handed out again while the process lives (short of 2^31 opens, after which
// numbers still in use are skipped).
#pragma once

#include <map>
#include <memory>

#include "platform/Port.h"
#include "platform/Ports.h"

namespace platform {

class PortTable : public Ports {
public:
    // Handles count up from `firstHandle` (positive).
    explicit PortTable(std::unique_ptr<PortOpener> opener, Handle firstHandle = 1);
    // The ports go before their opener: a network port lingers on its way
    // out, a kept port closes what it wraps.
    ~PortTable() override;
    PortTable(const PortTable&) = delete;
    PortTable& operator=(const PortTable&) = delete;

    Handle CreateFile(const std::string& name) override;
    Handle ReopenFile(const std::string& name) override;
    Handle CreateFileAs(const std::string& name, const PortBinding& binding) override;
    Handle ReopenFileAs(const std::string& name, const PortBinding& binding) override;
    bool CloseHandle(Handle h) override;
    bool SetCommState(Handle h, const DeviceControlBlock& dcb) override;
    bool SetupComm(Handle h, std::uint32_t inQueue, std::uint32_t outQueue) override;
    bool SetCommTimeouts(Handle h, const CommTimeouts& timeouts) override;
    bool PurgeComm(Handle h, std::uint32_t flags) override;
    bool ClearCommError(Handle h, std::uint32_t* errors, CommStatus* status) override;
    bool ReadFile(Handle h, void* buffer, std::uint32_t count, std::uint32_t* read) override;
    bool WriteFile(Handle h, const void* data, std::uint32_t count, std::uint32_t* written) override;
    bool GetCommModemStatus(Handle h, std::uint32_t* status) override;
    // A function outside the six is refused without asking the port.
    bool EscapeCommFunction(Handle h, std::uint32_t function) override;
    std::string LineFunctionFailure(Handle h) override;
    bool DeviceLost(Handle h) override;
    std::string LossReason(Handle h) override;
    int ReadableDescriptor(Handle h) override;
    OpenFailure LastOpenFailure() const override { return opener_->LastFailure(); }

protected:
    // The port behind `h`, or null.
    Port* Find(Handle h);
    // Closes every port, for a subclass whose ports use its own members.
    void CloseAll() { ports_.clear(); }

private:
    Handle Add(std::unique_ptr<Port> port);

    std::unique_ptr<PortOpener> opener_;
    std::map<Handle, std::unique_ptr<Port>> ports_;
    Handle nextHandle_ = 0;
};

}  // namespace platform
