#include "platform/linux/LinuxPorts.h"

#include <sys/stat.h>

#include <map>

#include "platform/PortBinding.h"
#include "platform/PortNames.h"
#include "platform/PortTable.h"
#include "platform/PortUrl.h"
#include "platform/ReconnectingPorts.h"
#include "platform/Services.h"
#include "platform/linux/DeviceMap.h"
#include "platform/linux/NetworkPort.h"
#include "platform/linux/OpenFailureText.h"
#include "platform/linux/SerialDevice.h"

namespace platform {
namespace {

// The one place that tells the kinds of port apart: a name that stands for
// a network port's URL connects to it, any other opens the device file.
class LinuxOpener final : public PortOpener {
public:
    LinuxOpener(SystemRoots roots, std::function<void(const std::string&)> notice)
        : roots_(std::move(roots)), notice_(std::move(notice)) {}

    std::unique_ptr<Port> Open(const std::string& name, bool afterLoss) override {
        return OpenBound(name, afterLoss, PortBinding{});
    }

    // What is kept between opens goes by the device a bound name stands for:
    // several sessions open their own devices, each as "COM1".
    std::unique_ptr<Port> OpenBound(const std::string& name, bool afterLoss, const PortBinding& binding) override {
        const std::optional<std::filesystem::path> path = BoundDevice(binding, name);
        if (!path) {
            lastFailure_ = {OpenFailure::Kind::kOther, "\"" + name + "\" names no serial port"};
            return nullptr;
        }
        const bool bound = binding.device && name == kSessionPortName;
        const std::string key = bound ? path->string() : name;
        std::unique_ptr<Port> port = LooksLikePortUrl(path->string())
                                         ? OpenNetwork(key, path->string(), afterLoss)
                                         : OpenLocal(key, bound ? std::string() : name, *path, afterLoss);
        if (port) lastFailure_ = {};
        return port;
    }

    OpenFailure LastFailure() const override { return lastFailure_; }

private:
    std::unique_ptr<Port> OpenNetwork(const std::string& name, const std::string& target, bool afterLoss) {
        const std::optional<PortUrl> url = ParsePortUrl(target);
        if (!url) {
            lastFailure_ = {OpenFailure::Kind::kOther,
                            "\"" + target + "\" is no network port (rfc2217://HOST:PORT or tcp://HOST:PORT)"};
            return nullptr;
        }
        // After a loss the tries come every 250 ms from the program's own
        // thread: a connection that takes its time is finished by a later one.
        std::unique_ptr<NetworkPort> port = NetworkPort::Open(*url, lastFailure_, afterLoss ? &pending_[name] : nullptr, notice_);
        if (port) pending_.erase(name);
        return port;
    }

    // Looked at before the open: opening a terminal that is not ours already
    // disturbs it (the locks, raw mode, the purge). A mapped device that went
    // away takes its map entry with it at times (the simulated board, a
    // script): the default device must not stand in for it. `key` keeps
    // what is known of this port between opens; `comName`, where the device
    // was found through "\\.\COMn", says which map entry it may come from.
    std::unique_ptr<Port> OpenLocal(const std::string& key, const std::string& comName,
                                    const std::filesystem::path& path, bool afterLoss) {
        const std::optional<int> n = ComNumber(comName);
        const bool mapped = n && path == DeviceMapEntry(*n);
        if (afterLoss && foundThroughMap_[key] && !mapped) {
            lastFailure_ = {OpenFailure::Kind::kAbsent, DeviceMapEntry(*n).string() + ": gone"};
            return nullptr;
        }
        if (!afterLoss) foundThroughMap_[key] = mapped;
        const DeviceWay way = ReadWay(path);
        std::optional<dev_t> vetted;
        struct stat node {};
        if (::stat(path.c_str(), &node) == 0 && S_ISCHR(node.st_mode)) {
            if (std::optional<OpenFailure> foreign = ForeignTerminal(roots_, path, node.st_rdev)) {
                lastFailure_ = *foreign;
                return nullptr;
            }
            // Against the way of the last open, not the way when the loss was
            // noticed: a board that restarts at once may have made its new
            // link before the next poll saw the old device go.
            if (afterLoss && !MayRetake(IsPseudoTerminal(ToDeviceNumber(node.st_rdev)), wayAtOpen_[key], way)) {
                lastFailure_ = DeviceFailure(OpenFailure::Kind::kRefused, path, kReusedNumberText);
                return nullptr;
            }
            vetted = node.st_rdev;
        }
        std::unique_ptr<SerialDevice> device = SerialDevice::Open(path, lastFailure_, vetted);
        if (device) wayAtOpen_[key] = way;
        return device;
    }

    SystemRoots roots_;
    std::function<void(const std::string&)> notice_;
    OpenFailure lastFailure_;
    // By name, or by device for a session's own port:
    std::map<std::string, bool> foundThroughMap_;    // as the first open found it
    std::map<std::string, DeviceWay> wayAtOpen_;     // as the last open that worked went
    std::map<std::string, PendingConnect> pending_;  // while lost
};

}  // namespace

std::unique_ptr<Ports> CreateLinuxPorts(SystemRoots roots, std::function<void(const std::string&)> notice) {
    return std::make_unique<PortTable>(std::make_unique<LinuxOpener>(std::move(roots), std::move(notice)));
}

// A port outlives the loss of its device: the wrapper reopens it by name.
std::unique_ptr<Ports> CreateNativePorts(Loop& clock, PortReporter report) {
    std::unique_ptr<Ports> ports = CreateLinuxPorts({}, report);
    return std::make_unique<ReconnectingPorts>(std::move(ports), clock, std::move(report));
}

}  // namespace platform
