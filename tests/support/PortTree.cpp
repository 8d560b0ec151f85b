/*
 * Builds a throwaway folder tree that imitates what Linux shows about serial ports under /sys,
 * /dev and /proc, along with a lock folder and a port map. The constructor makes the empty roots,
 * the Add methods lay out one kind of port each and share AddTty for the common part, and the rest
 * attach a lock, a session, a console or a map entry to a name. Ports come first, since some of
 * the later methods read back what AddTty wrote. The device nodes are plain empty files, and the
 * destructor removes the whole tree.
 */
#include "tests/support/PortTree.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace test_support {
namespace {

namespace fs = std::filesystem;

// The kernel's tty_nr encoding of a device number, as /proc/<pid>/stat shows.
unsigned TtyNr(unsigned major, unsigned minor) { return (minor & 0xffu) | (major << 8) | ((minor & ~0xffu) << 12); }

}  // namespace

PortTree::PortTree() {
    // mkdtemp replaces the X's in place, so it needs a writable string, which then holds the real
    // folder name.
    std::string folder = (fs::temp_directory_path() / "orba-port-tree.XXXXXX").string();
    if (!mkdtemp(folder.data())) throw std::runtime_error("mkdtemp failed");
    base_ = folder;
    roots_.sys = base_ / "sys";
    roots_.dev = base_ / "dev";
    roots_.proc = base_ / "proc";
    roots_.lock = base_ / "lock";
    roots_.map = base_ / "map";
    for (const fs::path& root : {roots_.sys / "class" / "tty", roots_.dev, roots_.proc, roots_.lock, roots_.map})
        fs::create_directories(root);
    // Ttys without a device: they are never listed.
    for (const char* name : {"tty", "tty0", "tty1", "console", "ptmx"}) fs::create_directories(roots_.sys / "class" / "tty" / name);
}

PortTree::~PortTree() {
    std::error_code ec;
    // The error code overload keeps a failed removal from throwing out of the destructor. Symbolic
    // links are removed without being followed, so a LinkNode target outside the tree stays.
    fs::remove_all(base_, ec);
}

// Makes missing parent folders and replaces the content of an existing file.
void PortTree::Write(const fs::path& path, const std::string& text) const {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// As in the real /sys, the folder lives under devices and the class entry is only a link to it.
// Adding the same name twice throws, because the links already exist.
void PortTree::AddTty(const std::string& name, const fs::path& device, int major, int minor) {
    const fs::path tty = roots_.sys / "devices" / "virtual-ttys" / name;
    fs::create_directories(tty);
    Write(tty / "dev", std::to_string(major) + ":" + std::to_string(minor) + "\n");
    fs::create_directory_symlink(device, tty / "device");
    fs::create_directory_symlink(tty, roots_.sys / "class" / "tty" / name);
    Write(roots_.dev / name, "");
}

void PortTree::AddUart(int index, bool present) {
    const std::string name = "ttyS" + std::to_string(index);
    const fs::path platform = roots_.sys / "devices" / "platform" / "serial8250";
    const fs::path port = platform / ("serial8250:0." + std::to_string(index));
    fs::create_directories(port);
    fs::create_directories(roots_.sys / "bus" / "platform" / "drivers" / "serial8250");
    fs::create_directories(roots_.sys / "bus" / "serial-base" / "drivers" / "port");
    std::error_code ec;
    // All UARTs share this link, so from the second one on it already exists; the error code
    // absorbs that. The link on the port itself is new for each index.
    fs::create_directory_symlink(roots_.sys / "bus" / "platform" / "drivers" / "serial8250", platform / "driver", ec);
    fs::create_directory_symlink(roots_.sys / "bus" / "serial-base" / "drivers" / "port", port / "driver");
    // The minor numbers of ttyS ports start at 64, so ttyS2 becomes 4:66.
    AddTty(name, port, 4, 64 + index);
    // Has to follow AddTty: written earlier, it would create a real folder where AddTty wants to
    // place its link, and that would throw.
    Write(roots_.sys / "class" / "tty" / name / "type", present ? "4\n" : "0\n");
}

void PortTree::AddUsbAdapter(int index, const UsbIds& ids, const std::string& driver) {
    const std::string name = "ttyUSB" + std::to_string(index);
    // The counter is shared with AddCdcAcm, so every USB device gets its own folder, even a
    // ttyUSB0 next to a ttyACM0.
    const std::string bus = "1-" + std::to_string(++usbDevices_);
    const fs::path usb = roots_.sys / "devices" / "pci0000:00" / "0000:00:1d.0" / "usb1" / bus;
    Write(usb / "idVendor", ids.vendor + "\n");
    Write(usb / "idProduct", ids.product + "\n");
    Write(usb / "manufacturer", ids.maker + "\n");
    Write(usb / "product", ids.name + "\n");
    // An adapter without a serial number has no such file at all, rather than an empty one.
    if (!ids.serial.empty()) Write(usb / "serial", ids.serial + "\n");
    const fs::path port = usb / (bus + ":1.0") / name;
    fs::create_directories(port);
    fs::create_directories(roots_.sys / "bus" / "usb-serial" / "drivers" / driver);
    fs::create_directory_symlink(roots_.sys / "bus" / "usb-serial" / "drivers" / driver, port / "driver");
    AddTty(name, port, 188, index);
    fs::create_directories(roots_.dev / "serial" / "by-id");
    fs::create_directories(roots_.dev / "serial" / "by-path");
    // Relative, so it resolves inside the tree: from dev/serial/by-id, ../../ttyUSB0 is
    // dev/ttyUSB0.
    fs::create_symlink("../../" + name, ById(name));
    fs::create_symlink("../../" + name, roots_.dev / "serial" / "by-path" / ("pci-0000:00:1d.0-usb-0:" +
                                                                              std::to_string(usbDevices_) + ":1.0-port0"));
}

void PortTree::AddCdcAcm(int index, const UsbIds& ids) {
    const std::string name = "ttyACM" + std::to_string(index);
    const std::string bus = "1-" + std::to_string(++usbDevices_);
    const fs::path usb = roots_.sys / "devices" / "pci0000:00" / "0000:00:14.0" / "usb1" / bus;
    Write(usb / "idVendor", ids.vendor + "\n");
    Write(usb / "idProduct", ids.product + "\n");
    Write(usb / "manufacturer", ids.maker + "\n");
    Write(usb / "product", ids.name + "\n");
    Write(usb / "serial", ids.serial + "\n");
    // Here the tty hangs directly on the USB interface, and so does the driver link; AddUsbAdapter
    // has a port folder in between.
    const fs::path interface = usb / (bus + ":1.0");
    fs::create_directories(interface);
    fs::create_directories(roots_.sys / "bus" / "usb" / "drivers" / "cdc_acm");
    fs::create_directory_symlink(roots_.sys / "bus" / "usb" / "drivers" / "cdc_acm", interface / "driver");
    AddTty(name, interface, 166, index);
    fs::create_directories(roots_.dev / "serial" / "by-id");
    fs::create_symlink("../../" + name, ById(name));
}

// Built from the tty name and not from the USB ids, so two identical adapters still get different
// links.
fs::path PortTree::ById(const std::string& tty) const {
    return roots_.dev / "serial" / "by-id" / ("usb-board-" + tty + "-if00-port0");
}

// The old node must go first, as a link cannot be made over an existing file. Links in by-id name
// the node's path, so they lead on to the new target.
void PortTree::LinkNode(const std::string& tty, const fs::path& node) {
    fs::remove(roots_.dev / tty);
    fs::create_symlink(node, roots_.dev / tty);
}

// Uses this process's own pid because it surely belongs to a running process. The 0 after the
// three 1s in the stat line means no controlling terminal.
void PortTree::LockByThisProcess(const std::string& tty, const std::string& command) {
    Write(roots_.lock / ("LCK.." + tty), std::to_string(getpid()) + "\n");
    Write(roots_.proc / std::to_string(getpid()) / "stat",
          std::to_string(getpid()) + " (" + command + ") S 1 1 1 0 -1 4194560 0 0 0 0 0 0 0 0 20 0 1 0 1000 0 0");
}

// No lock is taken; only the text of /proc/locks is imitated. stat follows links, so a node
// redirected by LinkNode must be redirected before this call, and its target must exist.
void PortTree::FlockBy(const std::string& tty, int pid, const std::string& command) {
    struct stat node {};
    if (::stat((roots_.dev / tty).c_str(), &node) != 0) throw std::runtime_error("no node for " + tty);
    char line[160];
    // The device is in hex and the inode in decimal: inode 1234 on device 8:17 gives 08:11:1234.
    std::snprintf(line, sizeof line, "1: FLOCK  ADVISORY  WRITE %d %02x:%02x:%llu 0 EOF\n", pid,
                  ::major(node.st_dev), ::minor(node.st_dev), static_cast<unsigned long long>(node.st_ino));
    // Appends, so locks from several calls add up, where Write would keep only the last.
    std::ofstream(roots_.proc / "locks", std::ios::app) << line;
    Write(roots_.proc / std::to_string(pid) / "stat",
          std::to_string(pid) + " (" + command + ") S 1 1 1 0 -1 4194560 0 0 0 0 0 0 0 0 20 0 1 0 1000 0 0");
}

// Makes `pid` the leader of a session on the tty by writing it as group and session too. The
// device number is read back from AddTty's file and packed as the kernel does: 4:64 becomes 4 *
// 256 + 64 = 1088. Without that file it stays 0, which means no terminal.
void PortTree::SessionOn(const std::string& tty, int pid, const std::string& command) {
    std::ifstream file(roots_.sys / "class" / "tty" / tty / "dev");
    unsigned major = 0, minor = 0;
    char colon = 0;
    file >> major >> colon >> minor;
    Write(roots_.proc / std::to_string(pid) / "stat",
          std::to_string(pid) + " (" + command + ") S 1 " + std::to_string(pid) + " " + std::to_string(pid) + " " +
              std::to_string(TtyNr(major, minor)) + " -1 4194560 0 0 0 0 0 0 0 0 20 0 1 0 1000 0 0");
}

// Replaces the file, so the last tty named is the only console.
void PortTree::KernelConsole(const std::string& tty) { Write(roots_.sys / "class" / "tty" / "console" / "active", tty + "\n"); }

// The target need not exist, which allows a dangling entry. A second link for the same number
// throws.
void PortTree::MapLink(int n, const fs::path& target) {
    fs::create_symlink(target, roots_.map / ("com" + std::to_string(n)));
}

// A URL entry is a regular file holding the text, not a link. Use a number for one kind only:
// after MapLink, this would write through the link into its target.
void PortTree::MapUrl(int n, const std::string& url) { Write(roots_.map / ("com" + std::to_string(n)), url + "\n"); }

}  // namespace test_support
