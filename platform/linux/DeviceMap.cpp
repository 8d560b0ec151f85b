#include "platform/linux/DeviceMap.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "platform/PortUrl.h"

namespace platform {
namespace {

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

// A map entry that is a file of one line naming a network port: a board in
// a farm. Anything else in a plain file is no port, as before.
std::optional<std::string> MapEntryUrl(const std::filesystem::path& entry) {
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

std::filesystem::path DeviceMapDir() { return ConfigHome() / "orba-monitor" / "devices"; }

std::filesystem::path DeviceMapEntry(int n) { return DeviceMapDir() / ("com" + std::to_string(n)); }

std::optional<std::filesystem::path> MapEntryTarget(int n) {
    std::filesystem::path entry = DeviceMapEntry(n);
    std::error_code ec;
    const auto type = std::filesystem::symlink_status(entry, ec).type();
    if (type == std::filesystem::file_type::regular) {
        if (std::optional<std::string> url = MapEntryUrl(entry)) return *url;
        return entry;
    }
    if (type != std::filesystem::file_type::not_found && type != std::filesystem::file_type::none) return entry;
    return std::nullopt;
}

}  // namespace platform
