/*
 * Puts network ports beside the local ones behind a single set of calls. Opening a name decides
 * the side: a target that looks like a port URL becomes a NetworkPort in ports_, anything else
 * goes to local_. Later calls are routed by handle, first by Local and then by a lookup in ports_,
 * where an unknown handle simply fails. lastWasNetwork_ records which side the latest open took,
 * so that LastOpenFailure reports from the same one.
 */
#include "platform/net/NetworkServices.h"

#include "platform/linux/DeviceMap.h"

namespace platform {

// Nothing comes back both for a name that does not resolve and for one whose target is not a port
// URL.
std::optional<PortUrl> NetworkPortOf(const std::string& name) {
    const std::optional<std::filesystem::path> target = ResolveDeviceName(name);
    if (!target) return std::nullopt;
    return ParsePortUrl(target->string());
}

NetworkServices::NetworkServices(std::unique_ptr<SystemServices> local) : local_(std::move(local)) {}

// The ports linger before the backend beneath goes.
NetworkServices::~NetworkServices() { ports_.clear(); }

// `network` is set even when the open fails: it tells the caller whether kInvalidHandle is the
// final answer or the local side has still to be asked.
Handle NetworkServices::Open(const std::string& name, bool& network, bool afterLoss) {
    const std::string target = ResolveDeviceName(name).value_or(std::filesystem::path()).string();
    network = LooksLikePortUrl(target);
    if (!network) return kInvalidHandle;
    const std::optional<PortUrl> url = ParsePortUrl(target);
    // A target that looks like a URL but does not parse fails here and is not tried as a local
    // device.
    if (!url) {
        lastFailure_ = {OpenFailure::Kind::kOther,
                        "\"" + target + "\" is no network port (rfc2217://HOST:PORT or tcp://HOST:PORT)"};
        return kInvalidHandle;
    }
    // After a loss the tries come every 250 ms from the program's own
    // thread: a connection that takes its time is finished by a later one.
    std::unique_ptr<NetworkPort> port = NetworkPort::Open(*url, lastFailure_, afterLoss ? &pending_[name] : nullptr);
    // After a failed reopen the entry in pending_ stays, so the next try under the same name gets
    // the same one.
    if (!port) return kInvalidHandle;
    // Once a port is open, a later loss must start with a fresh entry.
    pending_.erase(name);
    lastFailure_ = {};
    do {
        // Counts on instead of taking the lowest free number, so a handle just closed is not given
        // out again at once. After INT32_MAX it starts over at kFirstHandle, and the loop steps
        // past ports that are still open.
        nextHandle_ = nextHandle_ == INT32_MAX ? kFirstHandle : nextHandle_ + 1;
    } while (ports_.count(nextHandle_) != 0);
    ports_.emplace(nextHandle_, std::move(port));
    return nextHandle_;
}

Handle NetworkServices::CreateFile(const std::string& name) {
    // Open has to run first, because it sets the flag that the next line tests.
    const Handle h = Open(name, lastWasNetwork_, false);
    return lastWasNetwork_ ? h : local_->CreateFile(name);
}

Handle NetworkServices::ReopenFile(const std::string& name) {
    const Handle h = Open(name, lastWasNetwork_, true);
    return lastWasNetwork_ ? h : local_->ReopenFile(name);
}

OpenFailure NetworkServices::LastOpenFailure() const {
    return lastWasNetwork_ ? lastFailure_ : local_->LastOpenFailure();
}

NetworkPort* NetworkServices::Find(Handle h) {
    const auto it = ports_.find(h);
    return it == ports_.end() ? nullptr : it->second.get();
}

bool NetworkServices::CloseHandle(Handle h) {
    if (Local(h)) return local_->CloseHandle(h);
    // Erasing destroys the port; closing the same handle twice returns false the second time.
    return ports_.erase(h) != 0;
}

bool NetworkServices::SetCommState(Handle h, const DeviceControlBlock& dcb) {
    if (Local(h)) return local_->SetCommState(h, dcb);
    NetworkPort* port = Find(h);
    return port && port->ApplySettings(dcb);
}

bool NetworkServices::SetupComm(Handle h, std::uint32_t inQueue, std::uint32_t outQueue) {
    if (Local(h)) return local_->SetupComm(h, inQueue, outQueue);
    NetworkPort* port = Find(h);
    return port && port->SetQueueSizes(inQueue, outQueue);
}

bool NetworkServices::SetCommTimeouts(Handle h, const CommTimeouts& timeouts) {
    if (Local(h)) return local_->SetCommTimeouts(h, timeouts);
    NetworkPort* port = Find(h);
    return port && port->SetTimeouts(timeouts);
}

bool NetworkServices::PurgeComm(Handle h, std::uint32_t flags) {
    if (Local(h)) return local_->PurgeComm(h, flags);
    NetworkPort* port = Find(h);
    return port && port->Purge(flags);
}

// A network port keeps no line-error state either.
bool NetworkServices::ClearCommError(Handle h, std::uint32_t* errors, CommStatus* status) {
    if (Local(h)) return local_->ClearCommError(h, errors, status);
    NetworkPort* port = Find(h);
    CommStatus counts;
    // `wanted` is input as well: it says which counts are asked for, so it must reach the port
    // before the call. The caller's status is overwritten only on success.
    if (status) counts.wanted = status->wanted;
    if (!port || !port->QueueCounts(counts)) return false;
    if (errors) *errors = 0;
    if (status) *status = counts;
    return true;
}

bool NetworkServices::ReadFile(Handle h, void* buffer, std::uint32_t count, std::uint32_t* read) {
    if (Local(h)) return local_->ReadFile(h, buffer, count, read);
    // Cleared before the checks, so a call refused below still leaves a count of 0.
    if (read) *read = 0;
    NetworkPort* port = Find(h);
    // A null buffer is accepted only for a count of 0.
    if (!port || (!buffer && count > 0)) return false;
    std::uint32_t got = 0;
    const bool ok = port->Read(buffer, count, got);
    // Passed on even if the read failed, so the caller learns of bytes that arrived before the
    // failure.
    if (read) *read = got;
    return ok;
}

bool NetworkServices::WriteFile(Handle h, const void* data, std::uint32_t count, std::uint32_t* written) {
    if (Local(h)) return local_->WriteFile(h, data, count, written);
    if (written) *written = 0;
    NetworkPort* port = Find(h);
    if (!port || (!data && count > 0)) return false;
    std::uint32_t put = 0;
    const bool ok = port->Write(data, count, put);
    // As with reading, the count is reported whatever the result, so a caller can tell how much of
    // its data was taken.
    if (written) *written = put;
    return ok;
}

bool NetworkServices::GetCommModemStatus(Handle h, std::uint32_t* status) {
    if (Local(h)) return local_->GetCommModemStatus(h, status);
    NetworkPort* port = Find(h);
    // A null `status` makes the call fail before the port is asked.
    return port && status && port->ModemStatus(*status);
}

bool NetworkServices::DeviceLost(Handle h) {
    if (Local(h)) return local_->DeviceLost(h);
    NetworkPort* port = Find(h);
    // A handle that is not open counts as not lost, so false alone does not prove that the port is
    // usable.
    return port && port->Lost();
}

std::string NetworkServices::LossReason(Handle h) {
    if (Local(h)) return local_->LossReason(h);
    NetworkPort* port = Find(h);
    return port ? port->LossText() : std::string();
}

}  // namespace platform
