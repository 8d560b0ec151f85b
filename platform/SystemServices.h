// The operating-system services the serial driver and the main window rely on:
// serial devices, a millisecond tick clock, a version query, hidden windows
// with timers, and a beep. One backend runs on Linux (termios and the Qt event
// loop), one on Windows (the Win32 calls of the same names); an in-memory fake
// stands in for tests.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform {

// A device handle. Valid handles are always greater than zero; a failed open
// gives kInvalidHandle.
using Handle = std::int32_t;
constexpr Handle kInvalidHandle = -1;

// A hidden window. Valid windows are never 0.
using WindowHandle = std::uintptr_t;

// Line settings of a serial device.
struct DeviceControlBlock {
    std::uint32_t DCBlength = 0;  // set by the caller to kDcbLength
    std::uint32_t BaudRate = 0;   // bits per second
    std::uint32_t Flags = 0;      // see the kDcb* flag bits
    std::uint16_t XonLim = 0;
    std::uint16_t XoffLim = 0;
    std::uint8_t ByteSize = 0;    // 5..8
    std::uint8_t Parity = 0;      // kNoParity..kSpaceParity
    std::uint8_t StopBits = 0;    // kOneStopBit..kTwoStopBits
    char XonChar = 0;
    char XoffChar = 0;
    char ErrorChar = 0;
    char EofChar = 0;
    char EvtChar = 0;
};

constexpr std::uint32_t kDcbLength = 28;

// Flag bits of DeviceControlBlock::Flags.
constexpr std::uint32_t kDcbBinary = 0x0001;
constexpr std::uint32_t kDcbParityCheck = 0x0002;
constexpr std::uint32_t kDcbOutxCtsFlow = 0x0004;
constexpr std::uint32_t kDcbOutxDsrFlow = 0x0008;
constexpr std::uint32_t kDcbDtrControlMask = 0x0030;
constexpr std::uint32_t kDcbDtrControlDisable = 0x0000;
constexpr std::uint32_t kDcbDtrControlEnable = 0x0010;
constexpr std::uint32_t kDcbDtrControlHandshake = 0x0020;
constexpr std::uint32_t kDcbOutX = 0x0100;
constexpr std::uint32_t kDcbInX = 0x0200;
constexpr std::uint32_t kDcbRtsControlMask = 0x3000;
constexpr std::uint32_t kDcbRtsControlDisable = 0x0000;
constexpr std::uint32_t kDcbRtsControlEnable = 0x1000;
constexpr std::uint32_t kDcbRtsControlHandshake = 0x2000;

constexpr std::uint8_t kNoParity = 0, kOddParity = 1, kEvenParity = 2, kMarkParity = 3, kSpaceParity = 4;
constexpr std::uint8_t kOneStopBit = 0, kOne5StopBits = 1, kTwoStopBits = 2;

// Read and write time-outs in milliseconds.
struct CommTimeouts {
    std::uint32_t ReadIntervalTimeout = 0;
    std::uint32_t ReadTotalTimeoutMultiplier = 0;
    std::uint32_t ReadTotalTimeoutConstant = 0;
    std::uint32_t WriteTotalTimeoutMultiplier = 0;
    std::uint32_t WriteTotalTimeoutConstant = 0;
};

// Purge flags.
constexpr std::uint32_t kPurgeTxAbort = 0x0001;
constexpr std::uint32_t kPurgeRxAbort = 0x0002;
constexpr std::uint32_t kPurgeTxClear = 0x0004;
constexpr std::uint32_t kPurgeRxClear = 0x0008;

// Queue counts.
constexpr std::uint32_t kCountInQueue = 0x1;
constexpr std::uint32_t kCountOutQueue = 0x2;

struct CommStatus {
    std::uint32_t cbInQue = 0;   // bytes waiting to be read
    std::uint32_t cbOutQue = 0;  // bytes waiting to go out
    // The counts the caller will read; a backend may leave the others at 0
    // instead of asking the device (a send asks once per byte). Asked alone,
    // cbOutQue may be an upper bound kept between asks: never less than what
    // waits, so the room it leaves is always there.
    std::uint32_t wanted = kCountInQueue | kCountOutQueue;
};

// Modem status bits.
constexpr std::uint32_t kModemCtsOn = 0x0010;
constexpr std::uint32_t kModemDsrOn = 0x0020;
constexpr std::uint32_t kModemRingOn = 0x0040;
constexpr std::uint32_t kModemRlsdOn = 0x0080;

// Version query.
constexpr std::uint32_t kVersionInfoSize = 148;
constexpr std::uint32_t kPlatformWin32s = 0;
constexpr std::uint32_t kPlatformWindows = 1;
constexpr std::uint32_t kPlatformNt = 2;

struct OsVersionInfo {
    std::uint32_t dwOSVersionInfoSize = 0;  // set by the caller to kVersionInfoSize
    std::uint32_t dwMajorVersion = 0;
    std::uint32_t dwMinorVersion = 0;
    std::uint32_t dwBuildNumber = 0;
    std::uint32_t dwPlatformId = 0;
};

// Messages to a hidden window.
constexpr std::uint32_t kWmTimer = 0x0113;

struct Message {
    std::uint32_t Msg = 0;
    std::uint32_t WParam = 0;
    std::int32_t LParam = 0;
    std::int32_t Result = 0;
};

using WindowProcedure = std::function<void(Message&)>;

constexpr std::uint32_t kBeepOk = 0;

// Why CreateFile failed, in words for the user.
struct OpenFailure {
    enum class Kind {
        kNone,    // the last open succeeded
        kAbsent,  // no device by that name (unplugged, not mapped)
        kBusy,    // another program holds it
        kDenied,  // no permission
        kRefused, // not the tool's to take: a session's terminal, the kernel's
                  // console, a pseudo-terminal under a lost one's number
        kOther,
    };
    Kind kind = Kind::kNone;
    std::string text;  // "<device path>: <the system's message>", with a hint where one helps
};

class SystemServices {
public:
    virtual ~SystemServices() = default;

    // Serial devices. Names take the form "\\.\COMn".
    // Opens exclusively for reading and writing; kInvalidHandle on failure.
    virtual Handle CreateFile(const std::string& name) = 0;
    // Opens a device again after its loss, as CreateFile, but only the way
    // the first open found it: a port that the user's device map named is
    // looked for there and nowhere else.
    virtual Handle ReopenFile(const std::string& name) = 0;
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
    // True once the device behind an open handle has gone (unplugged, hung
    // up). The handle stays valid until closed; calls on it fail at once.
    virtual bool DeviceLost(Handle h) = 0;
    // Why the last CreateFile failed.
    virtual OpenFailure LastOpenFailure() const = 0;

    // Milliseconds since some fixed moment, wrapping modulo 2^32.
    virtual std::uint32_t GetTickCount() = 0;
    virtual bool GetVersionEx(OsVersionInfo* info) = 0;

    // Hidden windows and their timers. Every message for the window,
    // kWmTimer among them, goes to its procedure on the GUI thread.
    virtual WindowHandle CreateHiddenWindow(WindowProcedure procedure) = 0;
    virtual void DestroyWindow(WindowHandle window) = 0;
    virtual bool SetTimer(WindowHandle window, std::uint32_t id, std::uint32_t periodMs) = 0;
    virtual bool KillTimer(WindowHandle window, std::uint32_t id) = 0;
    virtual std::int32_t DefWindowProc(WindowHandle window, std::uint32_t msg, std::uint32_t wParam,
                                       std::int32_t lParam) = 0;

    // For a long synchronous job on the GUI thread: lets windows repaint and
    // answer the window system, without handing hidden windows their timer
    // ticks or delivering user input (the close box included); those wait
    // until later.
    virtual void KeepWindowsAlive() = 0;
    // At the end of such a job: delivers the user input that waited, still
    // without the ticks. A modal dialog opened next would discard input meant
    // for the windows it blocks.
    virtual void DeliverHeldInput() = 0;
    // The GUI thread's message loop, for a program with no window framework
    // of its own (orba-flash): hands out timer ticks and other messages
    // until `done` holds, checked after each one. Nests: a procedure may run
    // it again for an inner wait.
    virtual void RunMessageLoop(const std::function<bool()>& done) = 0;

    virtual void MessageBeep(std::uint32_t type) = 0;
};

// The backend in use. Until one is installed, the first call creates the
// real one for this machine.
SystemServices& Services();

// Installs `services` for the lifetime of the guard (tests), restoring the
// previous backend afterwards. The guard does not own `services`.
class ScopedServices {
public:
    explicit ScopedServices(SystemServices& services);
    ~ScopedServices();
    ScopedServices(const ScopedServices&) = delete;
    ScopedServices& operator=(const ScopedServices&) = delete;

private:
    SystemServices* previous_;
};

// Creates the real backend; defined by the backend in use for this build.
std::unique_ptr<SystemServices> CreateNativeServices();

}  // namespace platform
