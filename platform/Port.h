// One open port, whatever carries it: a local serial device, a port served
// over the network, a Win32 COM port, or a port kept across the loss of its
// device. PortTable gives each a handle and makes the Win32-shaped calls of
// them. A port whose device or connection went says so (Lost) and fails
// every call until it is destroyed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/PortBinding.h"
#include "platform/PortTypes.h"

namespace platform {

class Port {
public:
    virtual ~Port() = default;

    virtual bool ApplySettings(const DeviceControlBlock& dcb) = 0;
    virtual bool SetQueueSizes(std::uint32_t inQueue, std::uint32_t outQueue) = 0;
    virtual bool SetTimeouts(const CommTimeouts& timeouts) = 0;
    virtual bool Purge(std::uint32_t flags) = 0;
    // The counts `status.wanted` asks for; false once the device has gone.
    virtual bool QueueCounts(CommStatus& status) = 0;
    // The line errors the last QueueCounts reset, where the system latches
    // them; 0 where the bytes come as received.
    virtual std::uint32_t LineErrors() const { return 0; }
    // What is queued, up to `count` bytes, without waiting.
    virtual bool Read(void* buffer, std::uint32_t count, std::uint32_t& read) = 0;
    virtual bool Write(const void* data, std::uint32_t count, std::uint32_t& written) = 0;
    virtual bool ModemStatus(std::uint32_t& status) = 0;
    // Sets or clears DTR, RTS or a break (kSetDtr...), nothing else; false
    // where the port cannot, with the reason in LineFunctionText.
    virtual bool LineFunction(std::uint32_t function) = 0;
    // Why the last line function failed, for the user; empty after one that
    // worked.
    virtual std::string LineFunctionText() const { return {}; }

    // What a loop can wait on until the port has bytes (or its device has
    // gone); -1 where there is nothing to wait on.
    virtual int ReadableDescriptor() const { return -1; }

    virtual bool Lost() const = 0;
    // Why the device went, for the user, where more is known than that it
    // went; empty otherwise.
    virtual std::string LossText() const { return {}; }
};

// Opens a port by its name ("\\.\COMn"), choosing the kind the name stands
// for. One per table: it keeps what it needs to know between opens of the
// same name (how the last one went, a connection still being made).
class PortOpener {
public:
    virtual ~PortOpener() = default;
    // Null on failure, with the reason in LastFailure. After a loss the
    // name is looked for only the way the first open found it.
    virtual std::unique_ptr<Port> Open(const std::string& name, bool afterLoss) = 0;
    // As Open, COM1 standing for what `binding` says; by default the binding
    // is not this opener's concern.
    virtual std::unique_ptr<Port> OpenBound(const std::string& name, bool afterLoss, const PortBinding& binding) {
        (void)binding;
        return Open(name, afterLoss);
    }
    virtual OpenFailure LastFailure() const = 0;
};

}  // namespace platform
