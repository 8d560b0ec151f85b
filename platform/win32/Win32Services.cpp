// The real backend on Windows: every call the Win32 call of the same name.
// A port is opened without sharing, so a second program is refused; an open
// counts only once GetCommState answers on it. Windows has no one error for
// a device that went (drivers of removed adapters give ERROR_ACCESS_DENIED,
// ERROR_GEN_FAILURE, ERROR_DEVICE_NOT_CONNECTED, ERROR_OPERATION_ABORTED...)
// and ReadFile may go on returning nothing without failing: a ClearCommError
// or WriteFile that fails on an open port means the device is lost,
// whatever the code.
#include "platform/win32/WindowsApi.h"

#include <climits>
#include <cwctype>
#include <map>

#include "platform/ReconnectingServices.h"
#include "platform/win32/ComPorts.h"
#include "platform/win32/MessageWindows.h"
#include "platform/win32/OpenFailureText.h"
#include "platform/win32/WideText.h"
#include "platform/win32/Win32Services.h"

namespace platform {
namespace {

// How a DCB's DTR or RTS control drives its line: up, down, or by the
// driver (handshake, toggle).
enum class LineDrive { Up, Down, ByDriver };

LineDrive DtrDrive(const DCB& dcb) {
    if (dcb.fDtrControl == DTR_CONTROL_ENABLE) return LineDrive::Up;
    return dcb.fDtrControl == DTR_CONTROL_DISABLE ? LineDrive::Down : LineDrive::ByDriver;
}

LineDrive RtsDrive(const DCB& dcb) {
    if (dcb.fRtsControl == RTS_CONTROL_ENABLE) return LineDrive::Up;
    return dcb.fRtsControl == RTS_CONTROL_DISABLE ? LineDrive::Down : LineDrive::ByDriver;
}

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

class Win32Services final : public SystemServices {
public:
    Win32Services() = default;
    Win32Services(const Win32Services&) = delete;
    Win32Services& operator=(const Win32Services&) = delete;
    // Ports still open are released with the backend, their claims too.
    ~Win32Services() override {
        for (const auto& [h, port] : ports_) {
            ::CloseHandle(port.handle);
            ::CloseHandle(port.claim);
        }
    }

    Handle CreateFile(const std::string& name) override {
        const std::string device = ResolveDeviceName(name);
        HANDLE handle = CreateFileW(Widen(device).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            lastOpenFailure_ = OpenErrorFailure(device, GetLastError());
            return kInvalidHandle;
        }
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        if (!GetCommState(handle, &dcb)) {
            lastOpenFailure_ = NotAPortFailure(device, GetLastError());
            ::CloseHandle(handle);
            return kInvalidHandle;
        }
        HANDLE claim = ClaimPort(device);
        if (!claim) {
            lastOpenFailure_ = OpenErrorFailure(device, ERROR_ACCESS_DENIED);
            ::CloseHandle(handle);
            return kInvalidHandle;
        }
        lastOpenFailure_ = {};
        const Handle h = NextHandle();
        ports_[h] = Port{handle, claim, false, LineDrive::ByDriver, LineDrive::ByDriver};
        return h;
    }

    // No device map to go back to: the system names its ports.
    Handle ReopenFile(const std::string& name) override { return CreateFile(name); }

    bool CloseHandle(Handle h) override {
        const auto it = ports_.find(h);
        if (it == ports_.end()) return false;
        ::CloseHandle(it->second.handle);
        ::CloseHandle(it->second.claim);
        ports_.erase(it);
        return true;
    }

    // Read back: a driver that keeps less than it was given (a
    // pseudo-terminal under Wine keeps only 8 data bits without parity)
    // has not set the line up. A line whose control changes between up and
    // down is driven with EscapeCommFunction as well: some adapters' drivers
    // apply a DCB's line controls only at the open.
    bool SetCommState(Handle h, const DeviceControlBlock& ours) override {
        Port* port = Find(h);
        if (!port || !Possible(ours)) return false;
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        if (!GetCommState(port->handle, &dcb)) return false;
        Fill(dcb, ours);
        if (!::SetCommState(port->handle, &dcb)) return false;
        DCB kept{};
        kept.DCBlength = sizeof kept;
        if (!GetCommState(port->handle, &kept)) return false;
        if (kept.BaudRate != dcb.BaudRate || kept.ByteSize != dcb.ByteSize || kept.Parity != dcb.Parity ||
            kept.StopBits != dcb.StopBits)
            return false;
        bool ok = Drive(*port, port->dtr, DtrDrive(dcb), SETDTR, CLRDTR);
        ok = Drive(*port, port->rts, RtsDrive(dcb), SETRTS, CLRRTS) && ok;
        return ok;
    }

    bool SetupComm(Handle h, std::uint32_t inQueue, std::uint32_t outQueue) override {
        Port* port = Find(h);
        return port && ::SetupComm(port->handle, inQueue, outQueue);
    }

    bool SetCommTimeouts(Handle h, const CommTimeouts& t) override {
        Port* port = Find(h);
        if (!port) return false;
        COMMTIMEOUTS timeouts{t.ReadIntervalTimeout, t.ReadTotalTimeoutMultiplier, t.ReadTotalTimeoutConstant,
                              t.WriteTotalTimeoutMultiplier, t.WriteTotalTimeoutConstant};
        return ::SetCommTimeouts(port->handle, &timeouts);
    }

    // Windows' serial driver refuses a flag it does not know (Wine does not
    // look), so the refusal is made here for both. Reads and writes here
    // are synchronous on the calling thread: none is pending when a purge
    // comes, and the abort flags have nothing to abort (Wine would empty
    // the input queue for PURGE_RXABORT alone). The output keeps what a
    // write reported as taken: it is on its way, and a driver that buffers
    // it (a USB adapter's; Wine's, which flushes the pseudo-terminal's far
    // side) would drop it for PURGE_TXCLEAR. Only the input is emptied.
    bool PurgeComm(Handle h, std::uint32_t flags) override {
        constexpr std::uint32_t kKnown = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;
        Port* port = Find(h);
        if (!port || (flags & ~kKnown) != 0) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return false;
        }
        return (flags & PURGE_RXCLEAR) == 0 || ::PurgeComm(port->handle, PURGE_RXCLEAR);
    }

    bool ClearCommError(Handle h, std::uint32_t* errors, CommStatus* status) override {
        Port* port = Find(h);
        if (!port) return false;
        DWORD flags = 0;
        COMSTAT counts{};
        if (!::ClearCommError(port->handle, &flags, &counts)) {
            port->lost = true;
            return false;
        }
        if (errors) *errors = flags;
        if (status) {
            status->cbInQue = counts.cbInQue;
            status->cbOutQue = counts.cbOutQue;
        }
        return true;
    }

    bool ReadFile(Handle h, void* buffer, std::uint32_t count, std::uint32_t* read) override {
        if (read) *read = 0;
        Port* port = Find(h);
        if (!port || (!buffer && count > 0)) return false;
        if (count == 0) return true;
        DWORD got = 0;
        const bool ok = ::ReadFile(port->handle, buffer, count, &got, nullptr);
        if (read) *read = got;
        return ok;
    }

    bool WriteFile(Handle h, const void* data, std::uint32_t count, std::uint32_t* written) override {
        if (written) *written = 0;
        Port* port = Find(h);
        if (!port || (!data && count > 0)) return false;
        if (count == 0) return true;
        DWORD put = 0;
        if (!::WriteFile(port->handle, data, count, &put, nullptr)) {
            port->lost = true;
            return false;
        }
        if (written) *written = put;
        return true;
    }

    bool GetCommModemStatus(Handle h, std::uint32_t* status) override {
        Port* port = Find(h);
        DWORD lines = 0;
        if (!port || !status || !::GetCommModemStatus(port->handle, &lines)) return false;
        *status = lines;
        return true;
    }

    bool DeviceLost(Handle h) override {
        Port* port = Find(h);
        return port && port->lost;
    }

    OpenFailure LastOpenFailure() const override { return lastOpenFailure_; }

    std::uint32_t GetTickCount() override { return ::GetTickCount(); }

    // RtlGetVersion tells the truth; GetVersionExW answers 6.2 to any
    // program without a manifest naming later versions.
    bool GetVersionEx(OsVersionInfo* info) override {
        if (!info || info->dwOSVersionInfoSize != kVersionInfoSize) return false;
        OSVERSIONINFOW version{};
        version.dwOSVersionInfoSize = sizeof version;
        using RtlGetVersionCall = LONG(WINAPI*)(OSVERSIONINFOW*);
        HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        auto rtlGetVersion =
            ntdll ? reinterpret_cast<RtlGetVersionCall>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")))
                  : nullptr;
        if (!rtlGetVersion || rtlGetVersion(&version) != 0) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
            if (!::GetVersionExW(&version)) return false;
#pragma GCC diagnostic pop
        }
        info->dwMajorVersion = version.dwMajorVersion;
        info->dwMinorVersion = version.dwMinorVersion;
        info->dwBuildNumber = version.dwBuildNumber;
        info->dwPlatformId = version.dwPlatformId;
        return true;
    }

    WindowHandle CreateHiddenWindow(WindowProcedure procedure) override {
        return windows_.Create(std::move(procedure));
    }
    void DestroyWindow(WindowHandle window) override { windows_.Destroy(window); }
    bool SetTimer(WindowHandle window, std::uint32_t id, std::uint32_t periodMs) override {
        return windows_.SetTimer(window, id, periodMs);
    }
    bool KillTimer(WindowHandle window, std::uint32_t id) override { return windows_.KillTimer(window, id); }
    std::int32_t DefWindowProc(WindowHandle window, std::uint32_t msg, std::uint32_t wParam,
                               std::int32_t lParam) override {
        return static_cast<std::int32_t>(DefWindowProcW(reinterpret_cast<HWND>(window), msg, wParam, lParam));
    }

    void KeepWindowsAlive() override {
        constexpr DWORD kPassLimitMs = 20;
        windows_.PassWithoutTicksOrInput(kPassLimitMs);
    }
    void DeliverHeldInput() override { windows_.PassInput(); }
    void RunMessageLoop(const std::function<bool()>& done) override { windows_.Run(done); }

    void MessageBeep(std::uint32_t type) override { ::MessageBeep(type); }

private:
    struct Port {
        HANDLE handle = INVALID_HANDLE_VALUE;
        HANDLE claim = nullptr;
        bool lost = false;
        // As the last SetCommState left them; the first one only records
        // them, so an open never depends on EscapeCommFunction.
        LineDrive dtr = LineDrive::ByDriver, rts = LineDrive::ByDriver;
    };

    static bool Drive(Port& port, LineDrive& current, LineDrive wanted, DWORD up, DWORD down) {
        const bool change = wanted != LineDrive::ByDriver && current != LineDrive::ByDriver && wanted != current;
        current = wanted;
        return !change || EscapeCommFunction(port.handle, wanted == LineDrive::Up ? up : down);
    }

    Port* Find(Handle h) {
        const auto it = ports_.find(h);
        return it == ports_.end() ? nullptr : &it->second;
    }

    Handle NextHandle() {
        do {
            nextHandle_ = nextHandle_ == INT32_MAX ? 1 : nextHandle_ + 1;
        } while (ports_.count(nextHandle_) != 0);
        return nextHandle_;
    }

    std::map<Handle, Port> ports_;
    OpenFailure lastOpenFailure_;
    Handle nextHandle_ = 0;
    MessageWindows windows_;
};

}  // namespace

std::unique_ptr<SystemServices> CreateWin32Services() { return std::make_unique<Win32Services>(); }

// A port outlives the loss of its device: the wrapper reopens it by name.
std::unique_ptr<SystemServices> CreateNativeServices() {
    return std::make_unique<ReconnectingServices>(CreateWin32Services());
}

}  // namespace platform
