// The ports on Windows: every call the Win32 call of the same name.
// A port is opened without sharing, so a second program is refused; an open
// counts only once GetCommState answers on it. Windows has no one error for
// a device that went (drivers of removed adapters give ERROR_ACCESS_DENIED,
// ERROR_GEN_FAILURE, ERROR_DEVICE_NOT_CONNECTED, ERROR_OPERATION_ABORTED...)
// and ReadFile may go on returning nothing without failing: a ClearCommError
// or WriteFile that fails on an open port means the device is lost,
// whatever the code.
#include "platform/win32/WindowsApi.h"

#include <cwctype>
#include <memory>

#include "platform/LineDrive.h"
#include "platform/PortNames.h"
#include "platform/PortTable.h"
#include "platform/Services.h"
#include "platform/win32/OpenFailureText.h"
#include "platform/win32/WideText.h"
#include "platform/win32/Win32Ports.h"

namespace platform {
namespace {

static_assert(kSetRts == SETRTS && kClrRts == CLRRTS && kSetDtr == SETDTR && kClrDtr == CLRDTR &&
              kSetBreak == SETBREAK && kClrBreak == CLRBREAK);

// Our block over the device's own: fields the block has no room for
// (fDsrSensitivity, fNull...) as the flag bits say, they share DCB's layout.
void Fill(DCB& dcb, const DeviceControlBlock& ours) {
    const std::uint32_t f = ours.Flags;
    dcb.BaudRate = ours.BaudRate;
    dcb.fBinary = (f >> 0) & 1;
    dcb.fParity = (f >> 1) & 1;
    dcb.fOutxCtsFlow = (f >> 2) & 1;
    dcb.fOutxDsrFlow = (f >> 3) & 1;
    dcb.fDtrControl = (f >> 4) & 3;
    dcb.fDsrSensitivity = (f >> 6) & 1;
    dcb.fTXContinueOnXoff = (f >> 7) & 1;
    dcb.fOutX = (f >> 8) & 1;
    dcb.fInX = (f >> 9) & 1;
    dcb.fErrorChar = (f >> 10) & 1;
    dcb.fNull = (f >> 11) & 1;
    dcb.fRtsControl = (f >> 12) & 3;
    dcb.fAbortOnError = (f >> 14) & 1;
    dcb.XonLim = ours.XonLim;
    dcb.XoffLim = ours.XoffLim;
    dcb.ByteSize = ours.ByteSize;
    dcb.Parity = ours.Parity;
    dcb.StopBits = ours.StopBits;
    dcb.XonChar = ours.XonChar;
    dcb.XoffChar = ours.XoffChar;
    dcb.ErrorChar = ours.ErrorChar;
    dcb.EofChar = ours.EofChar;
    dcb.EvtChar = ours.EvtChar;
}

// What no serial driver can carry. Refused before anything is applied:
// SetCommState sets the speed, the character format and the flow control
// one after another, so a refusal found on the way would leave the speed
// changed.
bool Possible(const DeviceControlBlock& dcb) {
    if (dcb.ByteSize < 5 || dcb.ByteSize > 8) return false;
    if (dcb.Parity > kSpaceParity || dcb.StopBits > kTwoStopBits || dcb.BaudRate == 0) return false;
    const bool xonXoff = (dcb.Flags & (kDcbOutX | kDcbInX)) != 0;
    return !(xonXoff && dcb.XonChar == dcb.XoffChar);
}

// The claim a port's holder makes in this session: Windows' serial driver
// refuses a second open by itself, Wine's does not, so the tool's own
// programs refuse each other under Wine as they would under Windows.
HANDLE ClaimPort(const std::string& device) {
    std::wstring name = L"Local\\orba-port-";
    for (wchar_t c : Widen(device)) name += (c == L'\\' ? L'_' : static_cast<wchar_t>(towupper(c)));
    HANDLE claim = CreateMutexW(nullptr, FALSE, name.c_str());
    if (claim && GetLastError() == ERROR_ALREADY_EXISTS) {
        ::CloseHandle(claim);
        return nullptr;
    }
    return claim;
}

// One open COM port, with the claim that keeps it ours and the line
// controls as the last SetCommState left them.
class ComPort final : public Port {
public:
    ComPort(HANDLE handle, HANDLE claim) : handle_(handle), claim_(claim) {}
    ~ComPort() override {
        ::CloseHandle(handle_);
        ::CloseHandle(claim_);
    }
    ComPort(const ComPort&) = delete;
    ComPort& operator=(const ComPort&) = delete;

    // Read back: a driver that keeps less than it was given (a
    // pseudo-terminal under Wine keeps only 8 data bits without parity)
    // has not set the line up. A line whose control changes between up and
    // down is driven with EscapeCommFunction as well: some adapters' drivers
    // apply a DCB's line controls only at the open.
    bool ApplySettings(const DeviceControlBlock& ours) override {
        if (!Possible(ours)) return false;
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        if (!GetCommState(handle_, &dcb)) return false;
        Fill(dcb, ours);
        if (!::SetCommState(handle_, &dcb)) return false;
        DCB kept{};
        kept.DCBlength = sizeof kept;
        if (!GetCommState(handle_, &kept)) return false;
        if (kept.BaudRate != dcb.BaudRate || kept.ByteSize != dcb.ByteSize || kept.Parity != dcb.Parity ||
            kept.StopBits != dcb.StopBits)
            return false;
        bool ok = Drive(dtr_, DtrDrive(ours.Flags), SETDTR, CLRDTR);
        ok = Drive(rts_, RtsDrive(ours.Flags), SETRTS, CLRRTS) && ok;
        return ok;
    }

    bool SetQueueSizes(std::uint32_t inQueue, std::uint32_t outQueue) override {
        return ::SetupComm(handle_, inQueue, outQueue);
    }

    bool SetTimeouts(const CommTimeouts& t) override {
        COMMTIMEOUTS timeouts{t.ReadIntervalTimeout, t.ReadTotalTimeoutMultiplier, t.ReadTotalTimeoutConstant,
                              t.WriteTotalTimeoutMultiplier, t.WriteTotalTimeoutConstant};
        return ::SetCommTimeouts(handle_, &timeouts);
    }

    // Windows' serial driver refuses a flag it does not know (Wine does not
    // look), so the refusal is made here for both. Reads and writes here
    // are synchronous on the calling thread: none is pending when a purge
    // comes, and the abort flags have nothing to abort (Wine would empty
    // the input queue for PURGE_RXABORT alone). The output keeps what a
    // write reported as taken: it is on its way, and a driver that buffers
    // it (a USB adapter's; Wine's, which flushes the pseudo-terminal's far
    // side) would drop it for PURGE_TXCLEAR. Only the input is emptied.
    bool Purge(std::uint32_t flags) override {
        constexpr std::uint32_t kKnown = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;
        if ((flags & ~kKnown) != 0) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return false;
        }
        return (flags & PURGE_RXCLEAR) == 0 || ::PurgeComm(handle_, PURGE_RXCLEAR);
    }

    bool QueueCounts(CommStatus& status) override {
        DWORD flags = 0;
        COMSTAT counts{};
        if (!::ClearCommError(handle_, &flags, &counts)) {
            lost_ = true;
            return false;
        }
        errors_ = flags;
        status.cbInQue = counts.cbInQue;
        status.cbOutQue = counts.cbOutQue;
        return true;
    }
    std::uint32_t LineErrors() const override { return errors_; }

    bool Read(void* buffer, std::uint32_t count, std::uint32_t& read) override {
        if (count == 0) return true;
        DWORD got = 0;
        const bool ok = ::ReadFile(handle_, buffer, count, &got, nullptr);
        read = got;
        return ok;
    }

    bool Write(const void* data, std::uint32_t count, std::uint32_t& written) override {
        if (count == 0) return true;
        DWORD put = 0;
        if (!::WriteFile(handle_, data, count, &put, nullptr)) {
            lost_ = true;
            return false;
        }
        written = put;
        return true;
    }

    bool ModemStatus(std::uint32_t& status) override {
        DWORD lines = 0;
        if (!::GetCommModemStatus(handle_, &lines)) return false;
        status = lines;
        return true;
    }

    // The line as the function leaves it is what the next SetCommState
    // compares with, so a block that raises DTR again drives it up.
    bool LineFunction(std::uint32_t function) override {
        if (!::EscapeCommFunction(handle_, function)) {
            lineFunctionText_ = SystemMessage(GetLastError());
            return false;
        }
        lineFunctionText_.clear();
        if (function == SETDTR || function == CLRDTR) Follow(dtr_, function == SETDTR);
        if (function == SETRTS || function == CLRRTS) Follow(rts_, function == SETRTS);
        return true;
    }
    std::string LineFunctionText() const override { return lineFunctionText_; }

    bool Lost() const override { return lost_; }

private:
    // The first SetCommState only records the controls, so an open never
    // depends on EscapeCommFunction.
    bool Drive(LineDrive& current, LineDrive wanted, DWORD up, DWORD down) {
        const bool change = wanted != LineDrive::ByDriver && current != LineDrive::ByDriver && wanted != current;
        current = wanted;
        return !change || ::EscapeCommFunction(handle_, wanted == LineDrive::Up ? up : down);
    }

    static void Follow(LineDrive& current, bool up) {
        if (current != LineDrive::ByDriver) current = up ? LineDrive::Up : LineDrive::Down;
    }

    HANDLE handle_;
    HANDLE claim_;
    bool lost_ = false;
    std::uint32_t errors_ = 0;
    std::string lineFunctionText_;
    LineDrive dtr_ = LineDrive::ByDriver, rts_ = LineDrive::ByDriver;
};

// No device map to go back to after a loss: the system names its ports.
class ComPortOpener final : public PortOpener {
public:
    std::unique_ptr<Port> Open(const std::string& name, bool afterLoss) override {
        return OpenBound(name, afterLoss, PortBinding{});
    }

    std::unique_ptr<Port> OpenBound(const std::string& name, bool, const PortBinding& binding) override {
        const std::string device = BoundDevice(binding, name).value_or(std::filesystem::path(name)).string();
        HANDLE handle = CreateFileW(Widen(device).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            lastFailure_ = OpenErrorFailure(device, GetLastError());
            return nullptr;
        }
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        if (!GetCommState(handle, &dcb)) {
            lastFailure_ = NotAPortFailure(device, GetLastError());
            ::CloseHandle(handle);
            return nullptr;
        }
        HANDLE claim = ClaimPort(device);
        if (!claim) {
            lastFailure_ = OpenErrorFailure(device, ERROR_ACCESS_DENIED);
            ::CloseHandle(handle);
            return nullptr;
        }
        lastFailure_ = {};
        return std::make_unique<ComPort>(handle, claim);
    }

    OpenFailure LastFailure() const override { return lastFailure_; }

private:
    OpenFailure lastFailure_;
};

}  // namespace

std::unique_ptr<Ports> CreateWin32Ports() { return std::make_unique<PortTable>(std::make_unique<ComPortOpener>()); }

// A port outlives the loss of its device: the wrapper reopens it by name.
std::unique_ptr<Ports> CreateNativePorts(Loop& clock, PortReporter report) {
    return std::make_unique<ReconnectingPorts>(CreateWin32Ports(), clock, std::move(report));
}

}  // namespace platform
