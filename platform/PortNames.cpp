/*
 * Parses COMn names and keeps the process-wide overrides of what they open; a session's own
 * binding is looked at before the general lookup.
 */
#include "platform/PortNames.h"

#include "platform/PortBinding.h"

#include <map>

namespace platform {
namespace {

constexpr std::string_view kComPrefix = "\\\\.\\COM";

std::map<int, std::filesystem::path>& Overrides() {
    static std::map<int, std::filesystem::path> overrides;
    return overrides;
}

}  // namespace

std::optional<int> ComNumber(std::string_view name) {
    if (!name.starts_with(kComPrefix)) return std::nullopt;
    const std::string_view digits = name.substr(kComPrefix.size());
    // Refusing a leading zero rules out both COM0 and COM01. At most three digits keep n within
    // 999, so the sum below cannot overflow; 257 to 999 fall to the check after the loop.
    if (digits.empty() || digits.size() > 3 || digits.front() == '0') return std::nullopt;
    int n = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + (c - '0');
    }
    if (n > kMaxComNumber) return std::nullopt;
    return n;
}

void OverrideDevice(int n, const std::optional<std::filesystem::path>& device) {
    if (device) Overrides()[n] = *device;
    else Overrides().erase(n);
}

std::optional<std::filesystem::path> OverriddenDevice(int n) {
    const auto it = Overrides().find(n);
    if (it == Overrides().end()) return std::nullopt;
    return it->second;
}

std::string NamesNoPort(std::string_view port) {
    return "'" + std::string(port) + "' names no port (" + kPortForms + ")";
}

std::optional<std::filesystem::path> BoundDevice(const PortBinding& binding, const std::string& name) {
    // Only the exact session name takes the bound device; any other name ignores the binding.
    if (binding.device && name == kSessionPortName) return binding.device;
    return ResolveDeviceName(name);
}

}  // namespace platform
