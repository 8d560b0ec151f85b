/*
 * Owns the open ports under integer handles and turns Win32-shaped calls into calls on Port. The
 * opening calls hand what opener_ returns to Add, which gives it a number; the later ones look
 * that number up with Find. A handle not in the table fails quietly, with false, an empty string
 * or -1. CloseHandle removes the entry, which destroys the port.
 */
#include "platform/PortTable.h"

#include <climits>

namespace platform {

// nextHandle_ holds the number before the next one, since Add counts up first: a firstHandle of
// 100 is stored as 99 and given out as 100. Zero or less starts at 1.
PortTable::PortTable(std::unique_ptr<PortOpener> opener, Handle firstHandle)
    : opener_(std::move(opener)), nextHandle_(firstHandle > 0 ? firstHandle - 1 : 0) {}

// Destroys the ports while opener_ still exists, whatever the order of the members.
PortTable::~PortTable() { ports_.clear(); }

Handle PortTable::Add(std::unique_ptr<Port> port) {
    if (!port) return kInvalidHandle;
    do {
        // Goes back to 1 after INT32_MAX, so the count neither overflows nor reaches 0. The loop
        // passes over numbers still open: after a wrap with 1 in use, 2 is next.
        nextHandle_ = nextHandle_ == INT32_MAX ? 1 : nextHandle_ + 1;
    } while (ports_.count(nextHandle_) != 0);
    ports_.emplace(nextHandle_, std::move(port));
    return nextHandle_;
}

Port* PortTable::Find(Handle h) {
    const auto it = ports_.find(h);
    return it == ports_.end() ? nullptr : it->second.get();
}

Handle PortTable::CreateFile(const std::string& name) { return Add(opener_->Open(name, false)); }

Handle PortTable::ReopenFile(const std::string& name) { return Add(opener_->Open(name, true)); }

Handle PortTable::CreateFileAs(const std::string& name, const PortBinding& binding) {
    return Add(opener_->OpenBound(name, false, binding));
}

Handle PortTable::ReopenFileAs(const std::string& name, const PortBinding& binding) {
    return Add(opener_->OpenBound(name, true, binding));
}

bool PortTable::CloseHandle(Handle h) { return ports_.erase(h) != 0; }

bool PortTable::SetCommState(Handle h, const DeviceControlBlock& dcb) {
    Port* port = Find(h);
    return port && port->ApplySettings(dcb);
}

bool PortTable::SetupComm(Handle h, std::uint32_t inQueue, std::uint32_t outQueue) {
    Port* port = Find(h);
    return port && port->SetQueueSizes(inQueue, outQueue);
}

bool PortTable::SetCommTimeouts(Handle h, const CommTimeouts& timeouts) {
    Port* port = Find(h);
    return port && port->SetTimeouts(timeouts);
}

bool PortTable::PurgeComm(Handle h, std::uint32_t flags) {
    Port* port = Find(h);
    return port && port->Purge(flags);
}

bool PortTable::ClearCommError(Handle h, std::uint32_t* errors, CommStatus* status) {
    Port* port = Find(h);
    // Filled apart from the caller's status, which stays untouched if the port fails.
    CommStatus counts;
    if (status) counts.wanted = status->wanted;
    if (!port || !port->QueueCounts(counts)) return false;
    // Must follow QueueCounts, since LineErrors tells what that call reset.
    if (errors) *errors = port->LineErrors();
    if (status) *status = counts;
    return true;
}

bool PortTable::ReadFile(Handle h, void* buffer, std::uint32_t count, std::uint32_t* read) {
    // Zeroed before any check, so a refused call does not leave an old count behind. A null buffer
    // passes only with a count of 0.
    if (read) *read = 0;
    Port* port = Find(h);
    if (!port || (!buffer && count > 0)) return false;
    std::uint32_t got = 0;
    const bool ok = port->Read(buffer, count, got);
    if (read) *read = got;
    return ok;
}

bool PortTable::WriteFile(Handle h, const void* data, std::uint32_t count, std::uint32_t* written) {
    if (written) *written = 0;
    Port* port = Find(h);
    if (!port || (!data && count > 0)) return false;
    std::uint32_t put = 0;
    const bool ok = port->Write(data, count, put);
    // Stored on failure too, so the caller learns of a part that was written.
    if (written) *written = put;
    return ok;
}

bool PortTable::GetCommModemStatus(Handle h, std::uint32_t* status) {
    Port* port = Find(h);
    std::uint32_t lines = 0;
    if (!port || !status || !port->ModemStatus(lines)) return false;
    *status = lines;
    return true;
}

bool PortTable::EscapeCommFunction(Handle h, std::uint32_t function) {
    Port* port = Find(h);
    // Codes that are no line function are refused here and never reach the port.
    return port && IsLineFunction(function) && port->LineFunction(function);
}

std::string PortTable::LineFunctionFailure(Handle h) {
    Port* port = Find(h);
    return port ? port->LineFunctionText() : std::string();
}

bool PortTable::DeviceLost(Handle h) {
    Port* port = Find(h);
    return port && port->Lost();
}

int PortTable::ReadableDescriptor(Handle h) {
    Port* port = Find(h);
    return port ? port->ReadableDescriptor() : -1;
}

std::string PortTable::LossReason(Handle h) {
    Port* port = Find(h);
    return port ? port->LossText() : std::string();
}

}  // namespace platform
