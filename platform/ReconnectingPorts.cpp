#include "platform/ReconnectingPorts.h"

#include <iostream>
#include <optional>
#include <utility>

#include "platform/LostDevice.h"

namespace platform {
namespace {

constexpr std::uint32_t kPurgeInput = kPurgeRxAbort | kPurgeRxClear;

// "COM1" for "\\.\COM1"; a session's port as its user named it.
std::string ShownName(const std::string& name, const PortBinding& binding) {
    if (name == kSessionPortName) return binding.shownName;
    const std::size_t slash = name.find_last_of('\\');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

bool Opened(Handle device) { return device != kInvalidHandle && device > 0; }

// What the wrapper keeps of one port: the backend's handle (0 while the
// device is gone) and what was last asked of it, for its return.
class KeptPort final : public Port {
public:
    KeptPort(Ports& backend, Loop& clock, const PortReporter& report, std::string name, PortBinding binding,
             Handle device)
        : backend_(backend),
          clock_(clock),
          report_(binding.report ? binding.report : report),
          name_(std::move(name)),
          binding_(std::move(binding)),
          device_(device) {}
    ~KeptPort() override {
        if (device_ != 0) backend_.CloseHandle(device_);
    }

    // Settings asked for while the device is gone are kept for its return.
    bool ApplySettings(const DeviceControlBlock& dcb) override {
        dcb_ = dcb;
        return Pass([&] { return backend_.SetCommState(device_, dcb); });
    }
    bool SetQueueSizes(std::uint32_t inQueue, std::uint32_t outQueue) override {
        queueSizes_ = {inQueue, outQueue};
        return Pass([&] { return backend_.SetupComm(device_, inQueue, outQueue); });
    }
    bool SetTimeouts(const CommTimeouts& timeouts) override {
        timeouts_ = timeouts;
        return Pass([&] { return backend_.SetCommTimeouts(device_, timeouts); });
    }
    bool Purge(std::uint32_t flags) override {
        return Pass([&] { return backend_.PurgeComm(device_, flags); });
    }
    // The one call every poll makes, so the place to look for a lost device.
    bool QueueCounts(CommStatus& status) override {
        if (device_ == 0) Retry();
        errors_ = 0;
        return Pass([&] { return backend_.ClearCommError(device_, &errors_, &status); });
    }
    std::uint32_t LineErrors() const override { return errors_; }
    bool Read(void* buffer, std::uint32_t count, std::uint32_t& read) override {
        return Pass([&] { return backend_.ReadFile(device_, buffer, count, &read); });
    }
    bool Write(const void* data, std::uint32_t count, std::uint32_t& written) override {
        return Pass([&] { return backend_.WriteFile(device_, data, count, &written); });
    }
    bool ModemStatus(std::uint32_t& status) override {
        return Pass([&] { return backend_.GetCommModemStatus(device_, &status); });
    }
    // Not kept for the return: a line pulsed or a break sent while the
    // device is gone did not happen, and the caller is told so.
    bool LineFunction(std::uint32_t function) override {
        if (device_ == 0) {
            lineFunctionText_ = "the device has gone";
            return false;
        }
        const bool ok = backend_.EscapeCommFunction(device_, function);
        lineFunctionText_ = ok ? std::string() : backend_.LineFunctionFailure(device_);
        if (!ok) CheckLost();
        return ok;
    }
    std::string LineFunctionText() const override { return lineFunctionText_; }
    bool Lost() const override { return device_ == 0; }
    int ReadableDescriptor() const override { return device_ == 0 ? -1 : backend_.ReadableDescriptor(device_); }

private:
    // A call on a device that is there; after a failure, the device is
    // released if the backend says it went.
    template <typename Call>
    bool Pass(Call call) {
        if (device_ == 0) return false;
        const bool ok = call();
        if (!ok) CheckLost();
        return ok;
    }

    void CheckLost() {
        if (device_ == 0 || !backend_.DeviceLost(device_)) return;
        const std::string why = backend_.LossReason(device_);
        // Released at once: the kernel gives a returning adapter its old
        // name only once nobody holds the old one.
        backend_.CloseHandle(device_);
        device_ = 0;
        lost_.emplace(clock_.GetTickCount());
        Tell(ShownName(name_, binding_) + ": the device has gone" + (why.empty() ? "" : " (" + why + ")") +
             "; waiting for it to return");
    }

    void Retry() {
        const std::uint32_t now = clock_.GetTickCount();
        if (!lost_->RetryDue(now)) return;
        const Handle device = backend_.ReopenFileAs(name_, binding_);
        if (!Opened(device)) {
            const OpenFailure why = backend_.LastOpenFailure();
            if (lost_->TryFailed(now, why)) Tell(ShownName(name_, binding_) + " cannot be opened again: " + why.text);
            return;
        }
        if (dcb_) backend_.SetCommState(device, *dcb_);
        if (queueSizes_) backend_.SetupComm(device, queueSizes_->first, queueSizes_->second);
        if (timeouts_) backend_.SetCommTimeouts(device, *timeouts_);
        // What came in between the open and now belongs to nobody's line.
        backend_.PurgeComm(device, kPurgeInput);
        device_ = device;
        lost_.reset();
        Tell(ShownName(name_, binding_) + ": the device is back");
    }

    void Tell(const std::string& line) const {
        if (report_) report_(line);
    }

    Ports& backend_;
    Loop& clock_;
    PortReporter report_;
    std::string name_;
    PortBinding binding_;
    Handle device_;
    std::uint32_t errors_ = 0;
    std::string lineFunctionText_;
    std::optional<DeviceControlBlock> dcb_;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> queueSizes_;
    std::optional<CommTimeouts> timeouts_;
    std::optional<LostDevice> lost_;
};

class KeepingOpener final : public PortOpener {
public:
    KeepingOpener(Ports& backend, Loop& clock, PortReporter report)
        : backend_(backend), clock_(clock), report_(std::move(report)) {}
    KeepingOpener(std::unique_ptr<Ports> owned, Loop& clock, PortReporter report)
        : owned_(std::move(owned)), backend_(*owned_), clock_(clock), report_(std::move(report)) {}

    std::unique_ptr<Port> Open(const std::string& name, bool afterLoss) override {
        return OpenBound(name, afterLoss, PortBinding{});
    }

    std::unique_ptr<Port> OpenBound(const std::string& name, bool afterLoss, const PortBinding& binding) override {
        const Handle device = afterLoss ? backend_.ReopenFileAs(name, binding) : backend_.CreateFileAs(name, binding);
        if (!Opened(device)) {
            const PortReporter& report = binding.report ? binding.report : report_;
            if (!afterLoss && report)
                report(ShownName(name, binding) + " cannot be opened: " + backend_.LastOpenFailure().text);
            return nullptr;
        }
        return std::make_unique<KeptPort>(backend_, clock_, report_, name, binding, device);
    }

    OpenFailure LastFailure() const override { return backend_.LastOpenFailure(); }

private:
    std::unique_ptr<Ports> owned_;
    Ports& backend_;
    Loop& clock_;
    PortReporter report_;
};

}  // namespace

PortReporter StandardErrorReporter(std::string program) {
    return [program = std::move(program)](const std::string& line) { std::cerr << program << ": " << line << std::endl; };
}

ReconnectingPorts::ReconnectingPorts(Ports& backend, Loop& clock, PortReporter report)
    : PortTable(std::make_unique<KeepingOpener>(backend, clock, std::move(report))) {}

ReconnectingPorts::ReconnectingPorts(std::unique_ptr<Ports> backend, Loop& clock, PortReporter report)
    : PortTable(std::make_unique<KeepingOpener>(std::move(backend), clock, std::move(report))) {}

}  // namespace platform
