// Port names on Linux: COMn is its device-map entry when there is one (a
// dangling link makes COMn unavailable instead of falling back), else
// /dev/ttyS(n-1). A --port may also name a device path or a network port.
#include "platform/PortNames.h"

#include "platform/PortUrl.h"
#include "platform/linux/DeviceMap.h"

namespace platform {

const char* const kPortForms = "COM1 to COM256, a device path, rfc2217://HOST:PORT or tcp://HOST:PORT";

std::optional<std::filesystem::path> ResolveDeviceName(std::string_view name) {
    const std::optional<int> n = ComNumber(name);
    if (!n) return std::nullopt;
    if (std::optional<std::filesystem::path> device = OverriddenDevice(*n)) return device;
    if (std::optional<std::filesystem::path> mapped = MapEntryTarget(*n)) return mapped;
    return "/dev/ttyS" + std::to_string(*n - 1);
}

// "COMn" is what COMn names now (its map entry, or /dev/ttyS(n-1)); a
// network port's URL stays as it is (no file by that name is meant);
// anything else is a device path, made absolute.
std::optional<std::filesystem::path> PortDevice(std::string_view port) {
    if (port.empty()) return std::nullopt;
    if (LooksLikePortUrl(port)) {
        if (!ParsePortUrl(port)) return std::nullopt;
        return std::filesystem::path(std::string(port));
    }
    if (port.starts_with("COM")) {
        const std::string name = "\\\\.\\COM" + std::string(port.substr(3));
        if (!ComNumber(name)) return std::nullopt;
        return ResolveDeviceName(name);
    }
    std::error_code ec;
    std::filesystem::path path = std::filesystem::absolute(std::filesystem::path(port), ec);
    if (ec) return std::nullopt;
    return path;
}

}  // namespace platform
