/*
 * Gives callers handles of its own, so that a device can go and come back under the same number. A
 * port call finds its entry in ports_ and goes on to the backend with the entry's device handle;
 * when it fails, CheckLost asks whether the device went and, if so, sets that handle to 0, the
 * mark for a lost device throughout. From then on only ClearCommError leads to Retry, so a caller
 * that stops polling the queue does not get its device back.
 */
#include "platform/ReconnectingServices.h"

#include <climits>
#include <iostream>

namespace platform {
namespace {

constexpr std::uint32_t kPurgeInput = kPurgeRxAbort | kPurgeRxClear;

// "COM1" for "\\.\COM1".
std::string ShortName(const std::string& name) {
    const std::size_t slash = name.find_last_of('\\');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

}  // namespace

ReconnectingServices::ReconnectingServices(SystemServices& backend) : backend_(backend) {}

// backend_ refers to what owned_ holds, so owned_ has to be initialised first, which means
// declared first in the class.
ReconnectingServices::ReconnectingServices(std::unique_ptr<SystemServices> backend)
    : owned_(std::move(backend)), backend_(*owned_) {}

void ReconnectingServices::Report(const std::string& line) const {
    if (report_) report_(line);
    else std::cerr << "orba-monitor: " << line << std::endl;
}

ReconnectingServices::Port* ReconnectingServices::Find(Handle h) {
    const auto it = ports_.find(h);
    return it == ports_.end() ? nullptr : &it->second;
}

// Called after a failed backend call. A failure with the device still there changes nothing, so a
// refused setting does not cost the caller its port.
void ReconnectingServices::CheckLost(Port& port) {
    if (port.device == 0 || !backend_.DeviceLost(port.device)) return;
    // Asked before the close below, while the backend still knows the handle.
    const std::string why = backend_.LossReason(port.device);
    // Released at once: the kernel gives a returning adapter its old name
    // only once nobody holds the old one.
    backend_.CloseHandle(port.device);
    port.device = 0;
    // Set together with device = 0 and reset together with its return, so `lost` holds a value
    // just while the device is gone. Retry reads it without a test on that ground.
    port.lost.emplace(backend_.GetTickCount());
    Report(ShortName(port.name) + ": the device has gone" + (why.empty() ? "" : " (" + why + ")") +
           "; waiting for it to return");
}

// Leaves port.device at 0 when no try is due or the open fails, so the caller has to test it again
// afterwards.
void ReconnectingServices::Retry(Port& port) {
    const std::uint32_t now = backend_.GetTickCount();
    if (!port.lost->RetryDue(now)) return;
    const Handle device = backend_.ReopenFile(port.name);
    if (device == kInvalidHandle || device <= 0) {
        const OpenFailure why = backend_.LastOpenFailure();
        if (port.lost->TryFailed(now, why)) Report(ShortName(port.name) + " cannot be opened again: " + why.text);
        return;
    }
    // An empty optional means the caller never asked for that setting, and the device keeps what
    // the open gave it.
    if (port.dcb) backend_.SetCommState(device, *port.dcb);
    if (port.queueSizes) backend_.SetupComm(device, port.queueSizes->first, port.queueSizes->second);
    if (port.timeouts) backend_.SetCommTimeouts(device, *port.timeouts);
    // What came in between the open and now belongs to nobody's line.
    backend_.PurgeComm(device, kPurgeInput);
    port.device = device;
    port.lost.reset();
    Report(ShortName(port.name) + ": the device is back");
}

// A first open that fails leaves no entry behind, so it is not tried again; only a port that was
// open once is waited for.
Handle ReconnectingServices::CreateFile(const std::string& name) {
    const Handle device = backend_.CreateFile(name);
    if (device == kInvalidHandle || device <= 0) {
        Report(ShortName(name) + " cannot be opened: " + backend_.LastOpenFailure().text);
        return kInvalidHandle;
    }
    // Going from INT32_MAX to 1 keeps handles positive and avoids signed overflow. With 1 and 2
    // still open at that point, the next handle is 3.
    do {
        nextHandle_ = nextHandle_ == INT32_MAX ? 1 : nextHandle_ + 1;
    } while (ports_.count(nextHandle_) != 0);
    ports_.emplace(nextHandle_, Port{name, device, {}, {}, {}, {}});
    return nextHandle_;
}

bool ReconnectingServices::CloseHandle(Handle h) {
    const auto it = ports_.find(h);
    if (it == ports_.end()) return false;
    // A lost port's backend handle was already closed in CheckLost; erasing the entry is then all
    // it takes to end the tries.
    if (it->second.device != 0) backend_.CloseHandle(it->second.device);
    ports_.erase(it);
    return true;
}

// Settings asked for while the device is gone are kept for its return.
bool ReconnectingServices::SetCommState(Handle h, const DeviceControlBlock& dcb) {
    Port* port = Find(h);
    if (!port) return false;
    // Stored before the device is looked at, so false can also mean "kept for later". The last
    // value asked for is the one Retry applies, even if the backend refused it here.
    port->dcb = dcb;
    if (port->device == 0) return false;
    const bool ok = backend_.SetCommState(port->device, dcb);
    if (!ok) CheckLost(*port);
    return ok;
}

bool ReconnectingServices::SetupComm(Handle h, std::uint32_t inQueue, std::uint32_t outQueue) {
    Port* port = Find(h);
    if (!port) return false;
    port->queueSizes = {inQueue, outQueue};
    if (port->device == 0) return false;
    const bool ok = backend_.SetupComm(port->device, inQueue, outQueue);
    if (!ok) CheckLost(*port);
    return ok;
}

bool ReconnectingServices::SetCommTimeouts(Handle h, const CommTimeouts& timeouts) {
    Port* port = Find(h);
    if (!port) return false;
    port->timeouts = timeouts;
    if (port->device == 0) return false;
    const bool ok = backend_.SetCommTimeouts(port->device, timeouts);
    if (!ok) CheckLost(*port);
    return ok;
}

// Not kept for a lost device: Retry purges the input itself when the device returns.
bool ReconnectingServices::PurgeComm(Handle h, std::uint32_t flags) {
    Port* port = Find(h);
    if (!port || port->device == 0) return false;
    const bool ok = backend_.PurgeComm(port->device, flags);
    if (!ok) CheckLost(*port);
    return ok;
}

// The one call every poll makes, so the place to look for a lost device.
bool ReconnectingServices::ClearCommError(Handle h, std::uint32_t* errors, CommStatus* status) {
    Port* port = Find(h);
    if (!port) return false;
    if (port->device == 0) Retry(*port);
    // Retry may have brought the device back, and then this same call goes on to count its queue.
    // The poll that discovers a loss does not retry; the next one is the first that can.
    if (port->device == 0) return false;
    const bool ok = backend_.ClearCommError(port->device, errors, status);
    if (!ok) CheckLost(*port);
    return ok;
}

bool ReconnectingServices::ReadFile(Handle h, void* buffer, std::uint32_t count, std::uint32_t* read) {
    Port* port = Find(h);
    if (!port || port->device == 0) {
        // No backend call fills in the count on this path, so it is set here for a caller that
        // reads it without looking at the result.
        if (read) *read = 0;
        return false;
    }
    const bool ok = backend_.ReadFile(port->device, buffer, count, read);
    if (!ok) CheckLost(*port);
    return ok;
}

// Data offered while the device is gone is not queued for its return: the count is 0 and the
// caller still has the bytes to send.
bool ReconnectingServices::WriteFile(Handle h, const void* data, std::uint32_t count, std::uint32_t* written) {
    Port* port = Find(h);
    if (!port || port->device == 0) {
        if (written) *written = 0;
        return false;
    }
    const bool ok = backend_.WriteFile(port->device, data, count, written);
    if (!ok) CheckLost(*port);
    return ok;
}

bool ReconnectingServices::GetCommModemStatus(Handle h, std::uint32_t* status) {
    Port* port = Find(h);
    if (!port || port->device == 0) return false;
    const bool ok = backend_.GetCommModemStatus(port->device, status);
    if (!ok) CheckLost(*port);
    return ok;
}

// Answers from the entry without asking the backend, so a loss shows only after a failed call has
// led to CheckLost, and no longer once Retry succeeds. An unknown handle gives false.
bool ReconnectingServices::DeviceLost(Handle h) {
    Port* port = Find(h);
    return port && port->device == 0;
}

// Windows and timers take no part in reconnecting, so the backend's window handles are given out
// as they are, unlike the port handles.
WindowHandle ReconnectingServices::CreateHiddenWindow(WindowProcedure procedure) {
    return backend_.CreateHiddenWindow(std::move(procedure));
}

bool ReconnectingServices::SetTimer(WindowHandle window, std::uint32_t id, std::uint32_t periodMs) {
    return backend_.SetTimer(window, id, periodMs);
}

std::int32_t ReconnectingServices::DefWindowProc(WindowHandle window, std::uint32_t msg, std::uint32_t wParam,
                                                 std::int32_t lParam) {
    return backend_.DefWindowProc(window, msg, wParam, lParam);
}

}  // namespace platform
