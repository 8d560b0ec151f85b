#include "platform/linux/TerminalScan.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "platform/linux/OpenFailureText.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

constexpr int kMaxLinks = 40;

// A small pseudo-file whole; empty if it cannot be read.
std::string ReadSmallFile(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool AllDigits(const std::string& name) {
    return !name.empty() && name.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

DeviceNumber ToDeviceNumber(dev_t device) { return {::major(device), ::minor(device)}; }

std::vector<ProcessTerminal> ReadProcessTerminals(const fs::path& proc) {
    std::vector<ProcessTerminal> processes;
    std::error_code ec;
    for (fs::directory_iterator it(proc, ec), end; !ec && it != end; it.increment(ec)) {
        if (!AllDigits(it->path().filename().string())) continue;
        const std::optional<ProcessTerminal> process = ParseProcStat(ReadSmallFile(it->path() / "stat"));
        if (process && !(process->tty == DeviceNumber{})) processes.push_back(*process);
    }
    return processes;
}

std::vector<DeviceNumber> ReadKernelConsoles(const fs::path& sys) {
    const fs::path ttys = sys / "class" / "tty";
    std::vector<DeviceNumber> consoles;
    for (const std::string& name :
         KernelConsoleNames(ReadSmallFile(ttys / "console" / "active"), ReadSmallFile(ttys / "tty0" / "active"))) {
        // A name read from a file never leads out of the class folder.
        if (name.find('/') != std::string::npos || name == "." || name == "..") continue;
        if (const auto number = ParseDeviceNumber(ReadSmallFile(ttys / name / "dev"))) consoles.push_back(*number);
    }
    return consoles;
}

DeviceWay ReadWay(const fs::path& path) {
    DeviceWay way;
    fs::path at = path;
    for (int i = 0; i < kMaxLinks; ++i) {
        struct stat link {};
        if (::lstat(at.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) break;
        std::error_code ec;
        const fs::path target = fs::read_symlink(at, ec);
        if (ec) break;
        way.push_back({static_cast<std::uint64_t>(link.st_dev), static_cast<std::uint64_t>(link.st_ino),
                       target.string(), static_cast<std::int64_t>(link.st_ctim.tv_sec),
                       static_cast<std::int64_t>(link.st_ctim.tv_nsec)});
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
