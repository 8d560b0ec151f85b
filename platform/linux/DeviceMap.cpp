#include "platform/linux/DeviceMap.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "platform/net/PortUrl.h"

namespace platform {
namespace {

constexpr std::string_view kComPrefix = "\\\\.\\COM";

std::map<int, std::filesystem::path>& Overrides() {
    static std::map<int, std::filesystem::path> overrides;
    return overrides;
}

std::filesystem::path HomeDir() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir) return entry->pw_dir;
    return "/";
}

std::filesystem::path ConfigHome() {
    // The base directory rules ignore a relative XDG_CONFIG_HOME.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') return xdg;
    return HomeDir() / ".config";
}

// A map entry that is a file of one line naming a network port: a board in
// a farm. Anything else in a plain file is no port, as before.
std::optional<std::string> NetworkEntry(const std::filesystem::path& entry) {
    std::ifstream file(entry);
    std::string line;
    if (!std::getline(file, line) || line.size() > 300) return std::nullopt;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
    const auto first = line.find_first_not_of(" \t");
    if (first == std::string::npos) return std::nullopt;
    line.erase(0, first);
    if (!LooksLikePortUrl(line)) return std::nullopt;
    return line;
}

}  // namespace

std::filesystem::path DeviceMapDir() { return ConfigHome() / "orba-monitor" / "devices"; }

std::filesystem::path DeviceMapEntry(int n) { return DeviceMapDir() / ("com" + std::to_string(n)); }

std::optional<int> ComNumber(std::string_view name) {
    if (!name.starts_with(kComPrefix)) return std::nullopt;
    const std::string_view digits = name.substr(kComPrefix.size());
    if (digits.empty() || digits.size() > 3 || digits.front() == '0') return std::nullopt;
    int n = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + (c - '0');
    }
    if (n > kMaxComNumber) return std::nullopt;
    return n;
}

std::optional<std::filesystem::path> ResolveDeviceName(std::string_view name) {
    const std::optional<int> n = ComNumber(name);
    if (!n) return std::nullopt;
    if (const auto it = Overrides().find(*n); it != Overrides().end()) return it->second;
    std::filesystem::path entry = DeviceMapEntry(*n);
    std::error_code ec;
    const auto type = std::filesystem::symlink_status(entry, ec).type();
    if (type == std::filesystem::file_type::regular) {
        if (std::optional<std::string> url = NetworkEntry(entry)) return *url;
        return entry;
    }
    if (type != std::filesystem::file_type::not_found && type != std::filesystem::file_type::none) return entry;
    return "/dev/ttyS" + std::to_string(*n - 1);
}

}  // namespace platform

namespace platform {

void OverrideDevice(int n, const std::optional<std::filesystem::path>& device) {
    if (device) Overrides()[n] = *device;
    else Overrides().erase(n);
}

std::optional<std::filesystem::path> PortDevice(std::string_view port) {
    if (port.empty()) return std::nullopt;
    // A farm's port stays a URL: no file by that name is meant.
    if (LooksLikePortUrl(port)) {
        if (!ParsePortUrl(port)) return std::nullopt;
        return std::filesystem::path(std::string(port));
    }
    if (port.starts_with("COM")) {
        const std::string name = std::string(kComPrefix) + std::string(port.substr(3));
        if (!ComNumber(name)) return std::nullopt;
        return ResolveDeviceName(name);
    }
    std::error_code ec;
    std::filesystem::path path = std::filesystem::absolute(std::filesystem::path(port), ec);
    if (ec) return std::nullopt;
    return path;
}

}  // namespace platform
