/*
 * Reads this process's own /proc entries for memory, threads and open descriptors, and words the
 * difference between two descriptor lists. No reading is kept between calls, so comparing over
 * time is up to the caller. A source that cannot be opened gives -1, 0 or an empty map, not an
 * exception.
 */
#include "tests/soak/ProcessProbe.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

namespace soak {

long long ResidentKiB() {
    std::ifstream status("/proc/self/status");
    // The 6 skips "VmRSS:"; atoll then passes over the blanks and stops at the unit, so "VmRSS:
    // 46500 kB" gives 46500.
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::atoll(line.c_str() + 6);
    return -1;
}

int Threads() {
    int count = 0;
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator("/proc/self/task", error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error))
        ++count;
    return count;
}

std::map<int, std::string> OpenFiles() {
    std::map<int, std::string> files;
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return files;
    const int own = dirfd(dir);
    static const std::regex pts("^/dev/pts/[0-9]+$");
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const int fd = std::atoi(entry->d_name);
        // opendir's own descriptor is in the listing but gone once this returns.
        if (fd == own) continue;
        char target[512];
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        const ssize_t size = readlink(link.c_str(), target, sizeof target - 1);
        // readlink writes no terminating null, so the length must come from its result.
        std::string what = size > 0 ? std::string(target, static_cast<std::size_t>(size)) : "?";
        if (std::regex_match(what, pts)) what = "/dev/pts/N";
        files[fd] = what;
    }
    closedir(dir);
    return files;
}

std::string DescribeChange(const std::map<int, std::string>& before, const std::map<int, std::string>& now) {
    std::string text;
    for (const auto& [fd, what] : now) {
        const auto was = before.find(fd);
        // A number reused for another target is told as a change, not as a close and an open.
        if (was == before.end()) text += "  fd " + std::to_string(fd) + " opened: " + what + "\n";
        else if (was->second != what) text += "  fd " + std::to_string(fd) + ": " + was->second + " -> " + what + "\n";
    }
    for (const auto& [fd, what] : before)
        if (!now.contains(fd)) text += "  fd " + std::to_string(fd) + " closed: " + what + "\n";
    return text;
}

}  // namespace soak
