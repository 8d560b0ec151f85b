/*
 * Reads the live state of processes, consoles and links, and leaves the judging to the parsers and
 * to ForeignTerminalReason. Nothing is cached, so each call sees the system as it is then, and the
 * process list may be out of date as soon as it is built. An entry that cannot be read becomes an
 * empty text, which the parsers reject, so it drops out without an error path of its own.
 */
#include "platform/linux/TerminalScan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/linux/OpenFailureText.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// Also ends the walk when links point at each other in a circle.
constexpr int kMaxLinks = 40;

bool AllDigits(const std::string& name) {
    return !name.empty() && name.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

// A /proc entry can fail its read after a successful open (ESRCH once the
// process has ended), so this never throws, whatever the read says.
std::string ReadSmallFile(const fs::path& path) {
    // O_NOCTTY keeps an open from making a tty our own controlling terminal.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return {};
    std::string text;
    char buffer[4096];
    for (;;) {
        // Reads on until 0 comes back, since a single read may return only part of the content.
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) {
            text.append(buffer, static_cast<size_t>(got));
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        // A failure midway discards what was read, so callers never parse a truncated text.
        if (got < 0) text.clear();
        break;
    }
    ::close(fd);
    return text;
}

DeviceNumber ToDeviceNumber(dev_t device) { return {::major(device), ::minor(device)}; }

std::vector<ProcessTerminal> ReadProcessTerminals(const fs::path& proc) {
    std::vector<ProcessTerminal> processes;
    std::error_code ec;
    // The error_code forms do not throw; a failed step ends the loop and keeps the processes found
    // so far.
    for (fs::directory_iterator it(proc, ec), end; !ec && it != end; it.increment(ec)) {
        if (!AllDigits(it->path().filename().string())) continue;
        const std::optional<ProcessTerminal> process = ParseProcStat(ReadSmallFile(it->path() / "stat"));
        // 0:0 means no controlling terminal; keeping such processes would let them match a device
        // numbered 0:0.
        if (process && !(process->tty == DeviceNumber{})) processes.push_back(*process);
    }
    return processes;
}

std::optional<ProcessTerminal> ReadProcess(const fs::path& proc, int pid) {
    return ParseProcStat(ReadSmallFile(proc / std::to_string(pid) / "stat"));
}

std::vector<DeviceNumber> ReadKernelConsoles(const fs::path& sys) {
    const fs::path ttys = sys / "class" / "tty";
    std::vector<DeviceNumber> consoles;
    for (const std::string& name :
         KernelConsoleNames(ReadSmallFile(ttys / "console" / "active"), ReadSmallFile(ttys / "tty0" / "active"))) {
        // A name read from a file never leads out of the class folder.
        if (name.find('/') != std::string::npos || name == "." || name == "..") continue;
        // A console without a readable number is skipped, the others still count.
        if (const auto number = ParseDeviceNumber(ReadSmallFile(ttys / name / "dev"))) consoles.push_back(*number);
    }
    return consoles;
}

DeviceWay ReadWay(const fs::path& path) {
    DeviceWay way;
    fs::path at = path;
    for (int i = 0; i < kMaxLinks; ++i) {
        // lstat looks at the link itself; a missing name or a node that is no link ends the walk,
        // with the links so far kept.
        struct stat link {};
        if (::lstat(at.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) break;
        std::error_code ec;
        const fs::path target = fs::read_symlink(at, ec);
        if (ec) break;
        way.push_back({static_cast<std::uint64_t>(link.st_dev), static_cast<std::uint64_t>(link.st_ino),
                       target.string(), static_cast<std::int64_t>(link.st_ctim.tv_sec),
                       static_cast<std::int64_t>(link.st_ctim.tv_nsec)});
        // A relative target counts from the link's own folder: "../../ttyUSB0" in
        // /dev/serial/by-id becomes /dev/serial/by-id/../../ttyUSB0, whose ".." parts the next
        // lstat resolves.
        at = target.is_absolute() ? target : at.parent_path() / target;
    }
    return way;
}

std::optional<OpenFailure> ForeignTerminal(const SystemRoots& roots, const fs::path& path, dev_t device) {
    const std::optional<std::string> reason = ForeignTerminalReason(
        ToDeviceNumber(device), ReadProcessTerminals(roots.proc), ReadKernelConsoles(roots.sys));
    if (!reason) return {};
    return DeviceFailure(OpenFailure::Kind::kRefused, path, *reason);
}

}  // namespace platform
