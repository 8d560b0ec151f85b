// Listing on Linux: the ttys sysfs shows with a device behind them, named as
// /dev/serial and the device map name them, with the holder the lock folder
// and /proc tell of. Only files and links are read; no tty is ever opened
// (an open raises DTR and RTS, which resets many boards).
#include "platform/PortList.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <optional>

#include "platform/PortNames.h"
#include "platform/linux/DeviceMap.h"
#include "platform/linux/FileLocks.h"
#include "platform/linux/PortScan.h"
#include "platform/linux/TerminalScan.h"
#include "platform/linux/UucpLock.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// A USB device's sysfs folder lies a few levels above its tty's device.
constexpr int kMaxUsbLevels = 8;

std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\r')) text.pop_back();
    return text;
}

std::string Attribute(const fs::path& folder, const char* name) { return Trimmed(ReadSmallFile(folder / name)); }

bool Exists(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

// The 8250 driver makes every ttyS it was told of (4 or 32) whether or not
// a UART answers there; one without has type 0 (unknown).
bool IsPlaceholderUart(const fs::path& tty) {
    const std::string type = Attribute(tty, "type");
    return type == "0";
}

// The USB device's folder (the one with idVendor) above a tty's device.
std::optional<fs::path> UsbDeviceOf(const fs::path& device, const fs::path& sys) {
    fs::path at = device;
    for (int level = 0; level < kMaxUsbLevels && at.has_relative_path() && at != sys; ++level) {
        if (Exists(at / "idVendor")) return at;
        at = at.parent_path();
    }
    return std::nullopt;
}

// The device's path made absolute through its links, for comparing names.
fs::path Resolved(const fs::path& path) {
    std::error_code ec;
    fs::path resolved = fs::weakly_canonical(path, ec);
    return ec ? path.lexically_normal() : resolved;
}

std::vector<fs::path> LinksIn(const fs::path& folder) {
    std::vector<fs::path> links;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) links.push_back(it->path());
    std::sort(links.begin(), links.end());
    return links;
}

// n for a map entry "comN".
std::optional<int> MapEntryNumber(const fs::path& entry) {
    const std::string name = entry.filename().string();
    if (!name.starts_with("com")) return std::nullopt;
    return ComNumber("\\\\.\\COM" + name.substr(3));
}

// "ttyS10" after "ttyS9": the number at the end counts as a number.
bool PathBefore(const ListedPort& a, const ListedPort& b) {
    auto split = [](const std::string& path) {
        std::size_t digits = path.size();
        while (digits > 0 && path[digits - 1] >= '0' && path[digits - 1] <= '9') --digits;
        const std::string number = path.substr(digits);
        return std::make_tuple(path.substr(0, digits), number.size(), number);
    };
    return split(a.path) < split(b.path);
}

// n when "ttyS(n-1)" is COMn's device by default.
std::optional<int> DefaultComNumber(const std::string& name) {
    if (!name.starts_with("ttyS")) return std::nullopt;
    int index = 0;
    const char* digits = name.data() + 4;
    const auto [end, error] = std::from_chars(digits, name.data() + name.size(), index);
    if (error != std::errc() || end != name.data() + name.size() || digits == end || index >= kMaxComNumber)
        return std::nullopt;
    return ComNumber("\\\\.\\COM" + std::to_string(index + 1));
}

std::string ProcessText(const ListRoots& roots, pid_t pid) {
    std::string text = "process " + std::to_string(pid);
    if (const std::optional<ProcessTerminal> process = ReadProcess(roots.proc, pid))
        text += " (" + process->command + ")";
    return text;
}

// The driver of the device behind a tty. Newer kernels put the serial
// core's own "port" and "ctrl" devices between a UART's tty and its driver
// (serial8250, or "serial" for one the firmware describes): looked past.
std::string DriverOf(fs::path device) {
    for (int level = 0; level < 3 && device.has_relative_path(); ++level) {
        std::error_code ec;
        const std::string driver = fs::read_symlink(device / "driver", ec).filename().string();
        if (ec) return {};
        if (driver != "port" && driver != "ctrl") return driver;
        device = device.parent_path();
    }
    return {};
}

// The process holding a lock on the node, if any.
std::optional<int> FlockHolder(const fs::path& node, const std::vector<FileLock>& locks) {
    struct stat status {};
    if (locks.empty() || ::stat(node.c_str(), &status) != 0) return std::nullopt;
    for (const FileLock& lock : locks)
        if (lock.inode == status.st_ino && lock.deviceMajor == ::major(status.st_dev) &&
            lock.deviceMinor == ::minor(status.st_dev))
            return lock.pid;
    return std::nullopt;
}

void DescribeDevice(const fs::path& tty, const fs::path& sys, const std::string& name, ListedPort& port) {
    std::error_code ec;
    const fs::path device = fs::canonical(tty / "device", ec);
    const std::optional<fs::path> usb = ec ? std::nullopt : UsbDeviceOf(device, sys);
    if (!ec) port.driver = DriverOf(device);
    if (name.starts_with("ttyACM")) port.kind = PortKind::kCdcAcm;
    else if (usb || name.starts_with("ttyUSB")) port.kind = PortKind::kUsbAdapter;
    else if (Exists(tty / "type") || name.starts_with("ttyS") || name.starts_with("ttyAMA")) port.kind = PortKind::kUart;
    if (!usb) return;
    const std::string vendor = Attribute(*usb, "idVendor");
    const std::string product = Attribute(*usb, "idProduct");
    if (!vendor.empty() && !product.empty()) port.usbId = vendor + ":" + product;
    port.maker = Attribute(*usb, "manufacturer");
    port.product = Attribute(*usb, "product");
    port.serialNumber = Attribute(*usb, "serial");
}

// Unix 98 pseudo-terminal slaves have majors 136 to 143; a stand-in tree's
// are under its own dev/pts.
bool IsPseudoTerminal(const ListRoots& roots, const fs::path& target) {
    struct stat status {};
    if (::stat(target.c_str(), &status) == 0 && S_ISCHR(status.st_mode) && ::major(status.st_rdev) >= 136 &&
        ::major(status.st_rdev) <= 143)
        return true;
    const fs::path relative = target.lexically_relative(roots.dev / "pts");
    return !relative.empty() && *relative.begin() != "..";
}

// A map link's port that is no tty of sysfs: a pseudo-terminal, another
// device file, or nothing at all (named by where the link points, so the
// user sees which COMn is broken). Its holder by the same marks as a tty's;
// stat and readlink only.
ListedPort MappedElsewhere(const ListRoots& roots, const fs::path& entry, const fs::path& target,
                           const std::vector<int>& ns, const std::vector<FileLock>& locks) {
    ListedPort port;
    for (int n : ns) port.comNames.push_back("COM" + std::to_string(n));
    std::error_code ec;
    if (!fs::exists(target, ec)) {
        const fs::path written = fs::read_symlink(entry, ec);
        port.path = ec ? target.string() : written.string();
        port.kind = PortKind::kMissing;
        return port;
    }
    port.path = target.string();
    port.kind = IsPseudoTerminal(roots, target) ? PortKind::kPseudoTerminal : PortKind::kDeviceFile;
    if (target.parent_path() == fs::path("/dev"))
        if (const std::optional<pid_t> holder = UucpLock::LiveHolder(target, roots.lock))
            port.inUse = "locked by " + ProcessText(roots, *holder);
    if (!port.inUse)
        if (const std::optional<int> flocker = FlockHolder(target, locks))
            port.inUse = "held by " + ProcessText(roots, *flocker);
    return port;
}

// The first COMn a port has, for the map's order.
int ComOrder(const ListedPort& port) {
    return port.comNames.empty() ? 0 : std::stoi(port.comNames.front().substr(3));
}

}  // namespace

ListRoots SystemListRoots() {
    ListRoots roots;
    roots.map = DeviceMapDir();
    return roots;
}

std::vector<ListedPort> ScanPorts(const ListRoots& roots) {
    // Each link of /dev/serial, by what it leads to.
    std::map<fs::path, std::vector<std::string>> stableNames;
    for (const char* kind : {"by-id", "by-path"})
        for (const fs::path& link : LinksIn(roots.dev / "serial" / kind))
            stableNames[Resolved(link)].push_back(link.string());

    // The device map: links by what they lead to, network entries as ports.
    std::vector<ListedPort> ports;
    std::map<fs::path, std::vector<int>> mapped;
    std::map<fs::path, fs::path> linkOf;  // a target's first entry, as it was written
    std::vector<bool> entryFor(kMaxComNumber + 1, false);
    std::vector<std::pair<int, fs::path>> entries;
    for (const fs::path& entry : LinksIn(roots.map))
        if (const std::optional<int> n = MapEntryNumber(entry)) entries.emplace_back(*n, entry);
    std::sort(entries.begin(), entries.end());
    for (const auto& [n, entry] : entries) {
        entryFor[static_cast<std::size_t>(n)] = true;
        std::error_code ec;
        const fs::file_type type = fs::symlink_status(entry, ec).type();
        if (type == fs::file_type::symlink) {
            const fs::path target = Resolved(entry);
            mapped[target].push_back(n);
            linkOf.emplace(target, entry);
        } else if (type == fs::file_type::regular) {
            if (std::optional<std::string> url = MapEntryUrl(entry)) {
                ListedPort port;
                port.path = *url;
                port.kind = PortKind::kNetwork;
                port.comNames.push_back("COM" + std::to_string(n));
                ports.push_back(std::move(port));
            }
        }
    }

    // Every process's terminal is read only once a tty needs it: one that is
    // locked, held or the kernel's console is told without them.
    std::optional<std::vector<ProcessTerminal>> processes;
    auto foreignTerminal = [&](DeviceNumber number, const std::vector<DeviceNumber>& consoles) {
        if (std::optional<std::string> reason = ForeignTerminalReason(number, {}, consoles)) return reason;
        if (!processes) processes = ReadProcessTerminals(roots.proc);
        return ForeignTerminalReason(number, *processes, consoles);
    };
    const std::vector<DeviceNumber> consoles = ReadKernelConsoles(roots.sys);
    const std::vector<FileLock> fileLocks = ParseProcLocks(ReadSmallFile(roots.proc / "locks"));
    const fs::path ttys = roots.sys / "class" / "tty";
    std::vector<ListedPort> ttyPorts;
    for (const fs::path& tty : LinksIn(ttys)) {
        const std::string name = tty.filename().string();
        // Virtual terminals, pseudo-terminals and the console have no device.
        if (!Exists(tty / "device") || IsPlaceholderUart(tty)) continue;
        ListedPort port;
        const fs::path node = roots.dev / name;
        port.path = node.string();
        DescribeDevice(tty, roots.sys, name, port);
        const fs::path resolved = Resolved(node);
        if (auto names = stableNames.find(resolved); names != stableNames.end()) port.stableNames = names->second;
        if (auto ns = mapped.find(resolved); ns != mapped.end()) {
            for (int n : ns->second) port.comNames.push_back("COM" + std::to_string(n));
            mapped.erase(ns);
        }
        // Without a map entry COMn is /dev/ttyS(n-1).
        if (const std::optional<int> n = DefaultComNumber(name); n && !entryFor[static_cast<std::size_t>(*n)])
            port.comNames.push_back("COM" + std::to_string(*n));
        // The checks the open makes, read without taking anything: the
        // lock file (named after the device under /dev, as the open names
        // it), a flock on the node (stat, not open, finds it), a session's
        // terminal, the kernel's console.
        if (const std::optional<pid_t> holder = UucpLock::LiveHolder(fs::path("/dev") / name, roots.lock))
            port.inUse = "locked by " + ProcessText(roots, *holder);
        else if (const std::optional<int> flocker = FlockHolder(node, fileLocks))
            port.inUse = "held by " + ProcessText(roots, *flocker);
        else if (const std::optional<DeviceNumber> number = ParseDeviceNumber(ReadSmallFile(tty / "dev")))
            port.inUse = foreignTerminal(*number, consoles);
        ttyPorts.push_back(std::move(port));
    }
    std::sort(ttyPorts.begin(), ttyPorts.end(), PathBefore);
    // The map's links that lead to no tty above: each is still a COMn the
    // user may name, working or not.
    std::vector<ListedPort> elsewhere;
    for (const auto& [target, ns] : mapped) elsewhere.push_back(MappedElsewhere(roots, linkOf.at(target), target, ns, fileLocks));
    std::sort(elsewhere.begin(), elsewhere.end(),
              [](const ListedPort& a, const ListedPort& b) { return ComOrder(a) < ComOrder(b); });
    ttyPorts.insert(ttyPorts.end(), std::make_move_iterator(elsewhere.begin()), std::make_move_iterator(elsewhere.end()));
    ttyPorts.insert(ttyPorts.end(), std::make_move_iterator(ports.begin()), std::make_move_iterator(ports.end()));
    return ttyPorts;
}

std::vector<ListedPort> ListPorts() { return ScanPorts(SystemListRoots()); }

}  // namespace platform
