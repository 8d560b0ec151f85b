// The serial ports as the driver calls them: the Win32 calls of the same
// names, with why an open failed and why a device went. Each system's
// backend opens its kinds of port through one table (PortTable.h); the
// reconnecting layer and the in-memory fake are ports too.
#pragma once

#include <cstdint>
#include <string>

#include "platform/PortBinding.h"
#include "platform/PortTypes.h"

namespace platform {

class Ports {
public:
    virtual ~Ports() = default;
    // Serial devices. Names take the form "\\.\COMn".
    // Opens exclusively for reading and writing; kInvalidHandle on failure.
    virtual Handle CreateFile(const std::string& name) = 0;
    // Opens a device again after its loss, as CreateFile, but only the way
    // the first open found it: a port that the user's device map named is
    // looked for there and nowhere else.
    virtual Handle ReopenFile(const std::string& name) = 0;
    // As CreateFile and ReopenFile, COM1 standing for what a board session's
    // `binding` says. Where bindings are not the ports' concern (a stand-in
    // whose devices go by name), as CreateFile and ReopenFile.
    virtual Handle CreateFileAs(const std::string& name, const PortBinding& binding) {
        (void)binding;
        return CreateFile(name);
    }
    virtual Handle ReopenFileAs(const std::string& name, const PortBinding& binding) {
        (void)binding;
        return ReopenFile(name);
    }
    virtual bool CloseHandle(Handle h) = 0;
    virtual bool SetCommState(Handle h, const DeviceControlBlock& dcb) = 0;
    virtual bool SetupComm(Handle h, std::uint32_t inQueue, std::uint32_t outQueue) = 0;
    virtual bool SetCommTimeouts(Handle h, const CommTimeouts& timeouts) = 0;
    virtual bool PurgeComm(Handle h, std::uint32_t flags) = 0;
    // Gives the queue counts and resets the device's error state. `errors`
    // and `status` may be null.
    virtual bool ClearCommError(Handle h, std::uint32_t* errors, CommStatus* status) = 0;
    // Returns at once with what is queued, up to `count` bytes.
    virtual bool ReadFile(Handle h, void* buffer, std::uint32_t count, std::uint32_t* read) = 0;
    // Returns within about a millisecond with what the device took.
    virtual bool WriteFile(Handle h, const void* data, std::uint32_t count, std::uint32_t* written) = 0;
    virtual bool GetCommModemStatus(Handle h, std::uint32_t* status) = 0;
    // Sets or clears DTR, RTS or a break on the line (kSetDtr...), every
    // other setting as it is. False where the port cannot (a device without
    // modem lines, a raw TCP port), with the reason in LineFunctionFailure.
    virtual bool EscapeCommFunction(Handle h, std::uint32_t function) = 0;
    // Why the last EscapeCommFunction on `h` failed, in words; empty after
    // one that worked, and for a function no port knows.
    virtual std::string LineFunctionFailure(Handle h) = 0;
    // True once the device behind an open handle has gone (unplugged, hung
    // up). The handle stays valid until closed; calls on it fail at once.
    virtual bool DeviceLost(Handle h) = 0;
    // Why the device behind `h` went, in words, where the backend knows more
    // than that it went (a network port: closed, reset, timed out).
    virtual std::string LossReason(Handle h) = 0;
    // What a loop can wait on until `h` has bytes to read or its device has
    // gone; -1 where there is nothing to wait on (a port to poll), and
    // while the device is gone. It may change when a lost device returns.
    virtual int ReadableDescriptor(Handle h) {
        (void)h;
        return -1;
    }
    // Why the last CreateFile failed.
    virtual OpenFailure LastOpenFailure() const = 0;
};

}  // namespace platform
