// The real backend on Linux: serial devices through termios and ioctls, the
// clock from CLOCK_MONOTONIC, hidden windows and timers on the Qt event loop.
#include <QApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QObject>

#include <sys/stat.h>
#include <sys/utsname.h>

#include <cstdio>
#include <ctime>
#include <map>
#include <memory>

#include "platform/ReconnectingServices.h"
#include "platform/SystemServices.h"
#include "platform/linux/DeviceMap.h"
#include "platform/linux/EventPass.h"
#include "platform/linux/HiddenWindow.h"
#include "platform/linux/LinuxServices.h"
#include "platform/linux/OpenFailureText.h"
#include "platform/linux/SerialDevice.h"
#include "platform/linux/TerminalScan.h"

namespace platform {
namespace {

class LinuxServices final : public SystemServices {
public:
    explicit LinuxServices(SystemRoots roots) : roots_(std::move(roots)) {}

    Handle CreateFile(const std::string& name) override {
        const std::optional<std::filesystem::path> path = ResolveDeviceName(name);
        if (path) foundThroughMap_[name] = IsMapEntry(name, *path);
        return Open(name, path, false);
    }

    // A mapped device that went away takes its map entry with it at times
    // (the simulated board, a script): the default device must not stand in.
    Handle ReopenFile(const std::string& name) override {
        std::optional<std::filesystem::path> path = ResolveDeviceName(name);
        if (path && foundThroughMap_[name] && !IsMapEntry(name, *path)) {
            lastOpenFailure_ = {OpenFailure::Kind::kAbsent, DeviceMapEntry(*ComNumber(name)).string() + ": gone"};
            return kInvalidHandle;
        }
        return Open(name, path, true);
    }

    // Looked at before the open: opening a terminal that is not ours already
    // disturbs it (the locks, raw mode, the purge).
    Handle Open(const std::string& name, const std::optional<std::filesystem::path>& path, bool afterLoss) {
        if (!path) {
            lastOpenFailure_ = {OpenFailure::Kind::kOther, "\"" + name + "\" names no serial port"};
            return kInvalidHandle;
        }
        const DeviceWay way = ReadWay(*path);
        std::optional<dev_t> vetted;
        struct stat node {};
        if (::stat(path->c_str(), &node) == 0 && S_ISCHR(node.st_mode)) {
            if (std::optional<OpenFailure> foreign = ForeignTerminal(roots_, *path, node.st_rdev)) {
                lastOpenFailure_ = *foreign;
                return kInvalidHandle;
            }
            // Against the way of the last open, not the way when the loss was
            // noticed: a board that restarts at once may have made its new
            // link before the next poll saw the old device go.
            if (afterLoss && !MayRetake(IsPseudoTerminal(ToDeviceNumber(node.st_rdev)), wayAtOpen_[name], way)) {
                lastOpenFailure_ = DeviceFailure(OpenFailure::Kind::kRefused, *path, kReusedNumberText);
                return kInvalidHandle;
            }
            vetted = node.st_rdev;
        }
        std::unique_ptr<SerialDevice> device = SerialDevice::Open(*path, lastOpenFailure_, vetted);
        if (!device) return kInvalidHandle;
        wayAtOpen_[name] = way;
        lastOpenFailure_ = {};
        const Handle handle = NextHandle();
        devices_.emplace(handle, std::move(device));
        return handle;
    }

    bool CloseHandle(Handle h) override { return devices_.erase(h) != 0; }

    bool SetCommState(Handle h, const DeviceControlBlock& dcb) override {
        SerialDevice* device = Find(h);
        return device && device->ApplySettings(dcb);
    }

    bool SetupComm(Handle h, std::uint32_t inQueue, std::uint32_t outQueue) override {
        SerialDevice* device = Find(h);
        return device && device->SetQueueSizes(inQueue, outQueue);
    }

    bool SetCommTimeouts(Handle h, const CommTimeouts& timeouts) override {
        SerialDevice* device = Find(h);
        return device && device->SetTimeouts(timeouts);
    }

    bool PurgeComm(Handle h, std::uint32_t flags) override {
        SerialDevice* device = Find(h);
        return device && device->Purge(flags);
    }

    // Linux keeps no latched line-error state to hand over and reset: the
    // bytes come as received, so no error flags are ever reported.
    bool ClearCommError(Handle h, std::uint32_t* errors, CommStatus* status) override {
        SerialDevice* device = Find(h);
        CommStatus counts;
        if (status) counts.wanted = status->wanted;
        if (!device || !device->QueueCounts(counts)) return false;
        if (errors) *errors = 0;
        if (status) *status = counts;
        return true;
    }

    bool ReadFile(Handle h, void* buffer, std::uint32_t count, std::uint32_t* read) override {
        if (read) *read = 0;
        SerialDevice* device = Find(h);
        if (!device || (!buffer && count > 0)) return false;
        std::uint32_t got = 0;
        const bool ok = device->Read(buffer, count, got);
        if (read) *read = got;
        return ok;
    }

    bool WriteFile(Handle h, const void* data, std::uint32_t count, std::uint32_t* written) override {
        if (written) *written = 0;
        SerialDevice* device = Find(h);
        if (!device || (!data && count > 0)) return false;
        std::uint32_t put = 0;
        const bool ok = device->Write(data, count, put);
        if (written) *written = put;
        return ok;
    }

    bool GetCommModemStatus(Handle h, std::uint32_t* status) override {
        SerialDevice* device = Find(h);
        std::uint32_t lines = 0;
        if (!device || !status || !device->ModemStatus(lines)) return false;
        *status = lines;
        return true;
    }

    bool DeviceLost(Handle h) override {
        SerialDevice* device = Find(h);
        return device && device->Lost();
    }

    OpenFailure LastOpenFailure() const override { return lastOpenFailure_; }

    std::uint32_t GetTickCount() override {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const std::uint64_t ms = std::uint64_t(now.tv_sec) * 1000 + std::uint64_t(now.tv_nsec) / 1'000'000;
        return static_cast<std::uint32_t>(ms);
    }

    // The modern platform family with the kernel's version: every current
    // kernel is past 4.0, the version from which the driver caps its
    // flow-control limit at 4096 as it does on modern systems.
    bool GetVersionEx(OsVersionInfo* info) override {
        if (!info || info->dwOSVersionInfoSize != kVersionInfoSize) return false;
        utsname names{};
        if (uname(&names) != 0) return false;
        unsigned major = 0, minor = 0, patch = 0;
        if (std::sscanf(names.release, "%u.%u.%u", &major, &minor, &patch) < 2) return false;
        info->dwMajorVersion = major;
        info->dwMinorVersion = minor;
        info->dwBuildNumber = patch;
        info->dwPlatformId = kPlatformNt;
        return true;
    }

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

    std::int32_t DefWindowProc(WindowHandle, std::uint32_t, std::uint32_t, std::int32_t) override { return 0; }

    void KeepWindowsAlive() override { PassHoldingTicks(QEventLoop::ExcludeUserInputEvents); }
    void DeliverHeldInput() override { PassHoldingTicks(QEventLoop::AllEvents); }

    // Each wait ends once at least one event was handled, so `done` is
    // looked at again after every tick.
    void RunMessageLoop(const std::function<bool()>& done) override {
        while (!done()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }

    // The beep needs the GUI; without a GUI application there is nothing to
    // beep through.
    void MessageBeep(std::uint32_t) override {
        if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) QApplication::beep();
    }

private:
    static bool IsMapEntry(const std::string& name, const std::filesystem::path& path) {
        return path == DeviceMapEntry(*ComNumber(name));
    }

    // The events pending now, with every hidden window's ticks held: a tick
    // that comes due meanwhile reaches its procedure only later, from the
    // event loop. Events that bring more (a window-system event queued, then
    // its repaint) are followed up to a bound, so a busy window cannot keep
    // the job waiting.
    void PassHoldingTicks(QEventLoop::ProcessEventsFlags flags) {
        constexpr int kPassLimitMs = 20;
        struct Hold {
            LinuxServices& self;
            explicit Hold(LinuxServices& s) : self(s) {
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

    SerialDevice* Find(Handle h) {
        const auto it = devices_.find(h);
        return it == devices_.end() ? nullptr : it->second.get();
    }

    HiddenWindow* FindWindow(WindowHandle w) {
        const auto it = windows_.find(w);
        return it == windows_.end() ? nullptr : it->second;
    }

    // Positive, and not handed out again while the process lives (short of
    // 2^31 opens, after which numbers still in use are skipped).
    Handle NextHandle() {
        do {
            nextHandle_ = nextHandle_ == INT32_MAX ? 1 : nextHandle_ + 1;
        } while (devices_.count(nextHandle_) != 0);
        return nextHandle_;
    }

    std::map<Handle, std::unique_ptr<SerialDevice>> devices_;
    OpenFailure lastOpenFailure_;
    std::map<std::string, bool> foundThroughMap_;  // by name, as the last open found it
    std::map<std::string, DeviceWay> wayAtOpen_;    // by name, as the last open that worked went
    SystemRoots roots_;
    Handle nextHandle_ = 0;
    // Owns every window, also one whose destruction waits for its procedure
    // to return.
    QObject windowRoot_;
    std::map<WindowHandle, HiddenWindow*> windows_;
    WindowHandle nextWindow_ = 1;
    int holdDepth_ = 0;  // passes holding ticks, nested
};

}  // namespace

std::unique_ptr<SystemServices> CreateLinuxServices(SystemRoots roots) {
    return std::make_unique<LinuxServices>(std::move(roots));
}

// A port outlives the loss of its device: the wrapper reopens it by name.
std::unique_ptr<SystemServices> CreateNativeServices() {
    return std::make_unique<ReconnectingServices>(CreateLinuxServices());
}

}  // namespace platform
