/*
 * Parses COM names strictly and maps their numbers to devices through one table for the whole
 * process. OverrideDevice fills that table and ResolveDeviceName reads it at each call, so an
 * override affects only names resolved after it.
 */
#include "platform/win32/ComPorts.h"

#include <map>

namespace platform {
namespace {

constexpr std::string_view kDevicePrefix = "\\\\.\\";
constexpr std::string_view kComPrefix = "\\\\.\\COM";

std::map<int, std::string>& Overrides() {
    static std::map<int, std::string> overrides;
    return overrides;
}

bool NoSeparator(std::string_view name) { return name.find_first_of("\\/") == std::string_view::npos; }

}  // namespace

std::optional<int> ComNumber(std::string_view name) {
    if (!name.starts_with(kComPrefix)) return std::nullopt;
    const std::string_view digits = name.substr(kComPrefix.size());
    // Three digits at most keep n under 1000, so it cannot overflow; "COM0" and "COM07" both fail
    // on the leading zero.
    if (digits.empty() || digits.size() > 3 || digits.front() == '0') return std::nullopt;
    int n = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + (c - '0');
    }
    if (n > kMaxComNumber) return std::nullopt;
    return n;
}

std::string ResolveDeviceName(std::string_view name) {
    if (const std::optional<int> n = ComNumber(name)) {
        // One step only: the override's device is returned as it is, even if its own number is
        // overridden too.
        if (const auto it = Overrides().find(*n); it != Overrides().end()) return it->second;
    }
    return std::string(name);
}

void OverrideDevice(int n, const std::optional<std::filesystem::path>& device) {
    if (device) Overrides()[n] = device->string();
    else Overrides().erase(n);
}

std::optional<std::filesystem::path> PortDevice(std::string_view port) {
    std::string name;
    if (port.starts_with("COM")) name = std::string(kDevicePrefix) + std::string(port);
    else if (port.starts_with(kDevicePrefix) && port.size() > kDevicePrefix.size()) name = std::string(port);
    else return std::nullopt;
    // A name starting with COM must have a valid number, so "\\.\COM300" is refused, not taken as
    // a plain device name.
    if (name.starts_with(kComPrefix) ? !ComNumber(name) : !NoSeparator(name.substr(kDevicePrefix.size())))
        return std::nullopt;
    return std::filesystem::path(name);
}

}  // namespace platform
