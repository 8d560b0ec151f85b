// The window's loop on Linux: the clock from CLOCK_MONOTONIC, the kernel's
// version, hidden windows, their timers and watched descriptors on the Qt
// event loop, the desktop's beep as the program with a window gave it.
#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>

#include <map>
#include <memory>

#include "platform/linux/DesktopBeep.h"
#include "platform/linux/EventPass.h"
#include "platform/linux/HiddenWindow.h"
#include "platform/linux/QtLoop.h"
#include "platform/posix/ClockAndVersion.h"

namespace platform {
namespace {

void (*g_desktopBeep)() = nullptr;

class LinuxLoop final : public Loop {
public:
    std::uint32_t GetTickCount() override { return MonotonicTickCount(); }
    bool GetVersionEx(OsVersionInfo* info) override { return KernelVersion(info); }

    WindowHandle CreateHiddenWindow(WindowProcedure procedure) override {
        const WindowHandle handle = nextWindow_++;
        auto* window = new HiddenWindow(std::move(procedure), &windowRoot_);
        // Made during a pass that holds ticks: held like the others.
        for (int i = 0; i < holdDepth_; ++i) window->HoldTicks();
        windows_.emplace(handle, window);
        return handle;
    }

    void DestroyWindow(WindowHandle window) override {
        const auto it = windows_.find(window);
        if (it == windows_.end()) return;
        HiddenWindow* hidden = it->second;
        windows_.erase(it);
        hidden->Destroy();
    }

    bool SetTimer(WindowHandle window, std::uint32_t id, std::uint32_t periodMs) override {
        HiddenWindow* hidden = FindWindow(window);
        return hidden && hidden->SetTimer(id, periodMs);
    }

    bool KillTimer(WindowHandle window, std::uint32_t id) override {
        HiddenWindow* hidden = FindWindow(window);
        return hidden && hidden->KillTimer(id);
    }

    bool WatchReadable(WindowHandle window, std::uint32_t id, int descriptor) override {
        HiddenWindow* hidden = FindWindow(window);
        return hidden && hidden->WatchReadable(id, descriptor);
    }

    bool UnwatchReadable(WindowHandle window, std::uint32_t id) override {
        HiddenWindow* hidden = FindWindow(window);
        return hidden && hidden->UnwatchReadable(id);
    }

    std::int32_t DefWindowProc(WindowHandle, std::uint32_t, std::uint32_t, std::int32_t) override { return 0; }

    void KeepWindowsAlive() override { PassHoldingTicks(QEventLoop::ExcludeUserInputEvents); }
    void DeliverHeldInput() override { PassHoldingTicks(QEventLoop::AllEvents); }

    // Each wait ends once at least one event was handled, so `done` is
    // looked at again after every tick.
    void RunMessageLoop(const std::function<bool()>& done) override {
        while (!done()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }

    void MessageBeep(std::uint32_t) override {
        if (g_desktopBeep) g_desktopBeep();
    }

private:
    // The events pending now, with every hidden window's ticks held: a tick
    // that comes due meanwhile reaches its procedure only later, from the
    // event loop. Events that bring more (a window-system event queued, then
    // its repaint) are followed up to a bound, so a busy window cannot keep
    // the job waiting.
    void PassHoldingTicks(QEventLoop::ProcessEventsFlags flags) {
        constexpr int kPassLimitMs = 20;
        struct Hold {
            LinuxLoop& self;
            explicit Hold(LinuxLoop& s) : self(s) {
                ++self.holdDepth_;
                for (const auto& entry : self.windows_) entry.second->HoldTicks();
            }
            // Windows destroyed meanwhile are gone from the map; those made
            // meanwhile took the hold when they were made.
            ~Hold() {
                --self.holdDepth_;
                for (const auto& entry : self.windows_) entry.second->ReleaseTicks();
            }
        } hold(*this);
        PassPendingEvents(flags, kPassLimitMs);
    }

    HiddenWindow* FindWindow(WindowHandle w) {
        const auto it = windows_.find(w);
        return it == windows_.end() ? nullptr : it->second;
    }

    // Owns every window, also one whose destruction waits for its procedure
    // to return.
    QObject windowRoot_;
    std::map<WindowHandle, HiddenWindow*> windows_;
    WindowHandle nextWindow_ = 1;
    int holdDepth_ = 0;  // passes holding ticks, nested
};

}  // namespace

std::unique_ptr<Loop> CreateQtLoop() { return std::make_unique<LinuxLoop>(); }

void SetDesktopBeep(void (*beep)()) { g_desktopBeep = beep; }

}  // namespace platform
