// QEMU's machine protocol, as far as the lab needs it: pull the emulated USB
// adapter out (device_del, done once QEMU reports DEVICE_DELETED, which is
// when the guest has seen the disconnect) and plug it back in (device_add,
// done once QEMU answers).
#pragma once

#include <optional>
#include <string>

namespace lab {

class Qmp {
public:
    // The adapter as the lab's QEMU command line makes it.
    Qmp(std::string deviceId, std::string chardevId) : id_(std::move(deviceId)), chardev_(std::move(chardevId)) {}

    // Text to send to QEMU for a request, or nothing if one is pending.
    std::optional<std::string> Unplug();
    std::optional<std::string> Plug();
    // The greeting's answer, sent first.
    static std::string Capabilities() { return "{\"execute\": \"qmp_capabilities\"}\n"; }

    // Bytes from QEMU. When the pending request ends, its outcome: "done"
    // or "failed: ...".
    std::optional<std::string> Feed(const std::string& bytes);
    bool busy() const { return pending_ != Pending::None; }

private:
    enum class Pending { None, Capabilities, Unplug, Plug };
    std::optional<std::string> Line(const std::string& line);

    std::string id_;
    std::string chardev_;
    std::string buffer_;
    Pending pending_ = Pending::Capabilities;
    bool unplugAnswered_ = false;
};

}  // namespace lab
