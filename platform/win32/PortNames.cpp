// Port names on Windows: no device map, the system names its ports. COMn is
// "\\.\COMn" itself unless a --port pointed it elsewhere.
#include "platform/PortNames.h"

namespace platform {
namespace {

constexpr std::string_view kDevicePrefix = "\\\\.\\";
constexpr std::string_view kComPrefix = "\\\\.\\COM";

bool NoSeparator(std::string_view name) { return name.find_first_of("\\/") == std::string_view::npos; }

}  // namespace

const char* const kPortForms = "COM1 to COM256, \\\\.\\COMn or another \\\\.\\ device name";

std::optional<std::filesystem::path> ResolveDeviceName(std::string_view name) {
    if (const std::optional<int> n = ComNumber(name))
        if (std::optional<std::filesystem::path> device = OverriddenDevice(*n)) return device;
    return std::filesystem::path(std::string(name));
}

// "COMn" or "\\.\COMn" (n from 1 to 256) is "\\.\COMn"; "\\.\NAME" is that
// device (a virtual port's own name).
std::optional<std::filesystem::path> PortDevice(std::string_view port) {
    std::string name;
    if (port.starts_with("COM")) name = std::string(kDevicePrefix) + std::string(port);
    else if (port.starts_with(kDevicePrefix) && port.size() > kDevicePrefix.size()) name = std::string(port);
    else return std::nullopt;
    if (name.starts_with(kComPrefix) ? !ComNumber(name) : !NoSeparator(name.substr(kDevicePrefix.size())))
        return std::nullopt;
    return std::filesystem::path(name);
}

}  // namespace platform
