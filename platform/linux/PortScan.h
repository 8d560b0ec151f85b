// The Linux listing's reading, with its roots movable so tests can stand in
// for /sys, /dev, /proc, the lock folder and the device map.
#pragma once

#include <filesystem>
#include <vector>

#include "platform/PortList.h"

namespace platform {

struct ListRoots {
    std::filesystem::path sys = "/sys";
    std::filesystem::path dev = "/dev";
    std::filesystem::path proc = "/proc";
    std::filesystem::path lock = "/run/lock";
    std::filesystem::path map;  // the device map's folder
};

// The roots of this machine, the user's device map among them.
ListRoots SystemListRoots();

// The ttys with a device behind them (built-in UARTs, USB adapters, CDC-ACM
// boards; a 8250 placeholder without a UART is left out) and the device
// map's network entries. Reads files and links only: no tty is opened.
std::vector<ListedPort> ScanPorts(const ListRoots& roots);

}  // namespace platform
