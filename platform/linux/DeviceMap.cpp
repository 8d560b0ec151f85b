#include "platform/linux/DeviceMap.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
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

// The entry's new content beside it, under a name no other writer uses.
std::filesystem::path TemporaryEntry(const std::filesystem::path& entry) {
    static std::atomic<unsigned> counter{0};
    return entry.parent_path() /
           ("." + entry.filename().string() + ".new-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
}

// O_EXCL and O_NOFOLLOW: a name someone put there is failed on, not written through.
bool WriteUrlFile(const std::filesystem::path& file, const std::string& url) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const std::string line = url + "\n";
    bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    ok = ::fsync(fd) == 0 && ok;
    return ::close(fd) == 0 && ok;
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

bool WriteMapEntry(int n, const std::filesystem::path& target) {
    const std::filesystem::path entry = DeviceMapEntry(n);
    std::error_code ec;
    std::filesystem::create_directories(entry.parent_path(), ec);
    if (ec) return false;
    const std::filesystem::path temporary = TemporaryEntry(entry);
    const bool made = LooksLikePortUrl(target.native()) ? WriteUrlFile(temporary, target.native())
                                                         : ::symlink(target.c_str(), temporary.c_str()) == 0;
    if (made && std::rename(temporary.c_str(), entry.c_str()) == 0) return true;
    ::unlink(temporary.c_str());
    return false;
}

}  // namespace platform
