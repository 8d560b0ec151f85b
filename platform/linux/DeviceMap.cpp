#include "platform/linux/DeviceMap.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace platform {
namespace {

constexpr std::string_view kComPrefix = "\\\\.\\COM";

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
    std::filesystem::path entry = DeviceMapEntry(*n);
    std::error_code ec;
    const auto type = std::filesystem::symlink_status(entry, ec).type();
    if (type != std::filesystem::file_type::not_found && type != std::filesystem::file_type::none) return entry;
    return "/dev/ttyS" + std::to_string(*n - 1);
}

}  // namespace platform
