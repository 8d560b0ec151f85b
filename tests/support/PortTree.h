// A stand-in for the folders the port listing reads (/sys, /dev, /proc, the
// lock folder, the device map), built in a scratch folder and removed with
// it. Device nodes are plain empty files, or links to a real node when a
// test watches it.
#pragma once

#include <filesystem>
#include <string>

#include "platform/linux/PortScan.h"

namespace test_support {

struct UsbIds {
    std::string vendor = "0403";
    std::string product = "6001";
    std::string maker = "FTDI";
    std::string name = "FT232R USB UART";
    std::string serial = "A1B2C3";
};

class PortTree {
public:
    PortTree();
    ~PortTree();
    PortTree(const PortTree&) = delete;
    PortTree& operator=(const PortTree&) = delete;

    const platform::ListRoots& roots() const { return roots_; }

    // A 8250 ttyS: with a UART (type 4) or a placeholder (type 0).
    void AddUart(int index, bool present);
    // ttyUSB<index> on the USB device `ids` through `driver`, with its
    // by-id and by-path links.
    void AddUsbAdapter(int index, const UsbIds& ids, const std::string& driver = "ftdi_sio");
    // ttyACM<index>, a board's own CDC-ACM interface.
    void AddCdcAcm(int index, const UsbIds& ids);
    // The tty's node as a link to `node` instead of a plain file.
    void LinkNode(const std::string& tty, const std::filesystem::path& node);
    // A live process (this one) holding `tty`'s UUCP lock, named `command`.
    void LockByThisProcess(const std::string& tty, const std::string& command);
    // A process holding a flock on `tty`'s node, as /proc/locks shows it.
    void FlockBy(const std::string& tty, int pid, const std::string& command);
    // A process whose controlling terminal is `tty`.
    void SessionOn(const std::string& tty, int pid, const std::string& command);
    void KernelConsole(const std::string& tty);
    // The map entry comN: a link to `target`, or a file with a URL.
    void MapLink(int n, const std::filesystem::path& target);
    void MapUrl(int n, const std::string& url);

    std::filesystem::path ById(const std::string& tty) const;

private:
    void AddTty(const std::string& name, const std::filesystem::path& device, int major, int minor);
    void Write(const std::filesystem::path& path, const std::string& text) const;

    std::filesystem::path base_;
    platform::ListRoots roots_;
    int usbDevices_ = 0;
};

}  // namespace test_support
