// The loop on Windows: the system's tick count and version, message-only
// windows with their timers, the message loop and the beep.
#include "platform/win32/WindowsApi.h"

#include <memory>

#include "platform/Services.h"
#include "platform/win32/MessageWindows.h"

namespace platform {
namespace {

// Puts the system's calls and one MessageWindows behind the Loop interface. A thread's queue holds
// the messages of its own windows only, so windows must be created on the thread that pumps.
class Win32Loop final : public Loop {
public:
    std::uint32_t GetTickCount() override { return ::GetTickCount(); }

    // RtlGetVersion tells the truth; GetVersionExW answers 6.2 to any
    // program without a manifest naming later versions.
    bool GetVersionEx(OsVersionInfo* info) override {
        // The caller sets dwOSVersionInfoSize beforehand; null or another size is refused with
        // nothing written.
        if (!info || info->dwOSVersionInfoSize != kVersionInfoSize) return false;
        OSVERSIONINFOW version{};
        version.dwOSVersionInfoSize = sizeof version;
        using RtlGetVersionCall = LONG(WINAPI*)(OSVERSIONINFOW*);
        // Each Win32 process has ntdll.dll loaded, so its handle is only looked up and needs no
        // release.
        HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        auto rtlGetVersion =
            ntdll ? reinterpret_cast<RtlGetVersionCall>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")))
                  : nullptr;
        // RtlGetVersion returns an NTSTATUS, where 0 is success; GetVersionExW is asked only when
        // it is missing or fails.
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
    // No descriptors to wait on here: callers poll on a timer.
    bool WatchReadable(WindowHandle, std::uint32_t, int) override { return false; }
    bool UnwatchReadable(WindowHandle, std::uint32_t) override { return false; }
    std::int32_t DefWindowProc(WindowHandle window, std::uint32_t msg, std::uint32_t wParam,
                               std::int32_t lParam) override {
        // On 64-bit Windows wParam widens with zeros and lParam with its sign, so an lParam of -1
        // stays -1; the result is cut to 32 bits.
        return static_cast<std::int32_t>(DefWindowProcW(reinterpret_cast<HWND>(window), msg, wParam, lParam));
    }

    void KeepWindowsAlive() override {
        // Bounds the time a busy queue can hold the caller. Ticks and input stay queued meanwhile:
        // DeliverHeldInput passes the input, RunMessageLoop both.
        constexpr DWORD kPassLimitMs = 20;
        windows_.PassWithoutTicksOrInput(kPassLimitMs);
    }
    void DeliverHeldInput() override { windows_.PassInput(); }
    void RunMessageLoop(const std::function<bool()>& done) override { windows_.Run(done); }

    void MessageBeep(std::uint32_t type) override { ::MessageBeep(type); }

private:
    // Owned by the loop, so windows still open are destroyed with it.
    MessageWindows windows_;
};

}  // namespace

std::unique_ptr<Loop> CreateNativeLoop() { return std::make_unique<Win32Loop>(); }

}  // namespace platform
