// The serial ports this machine has, for --list and --port auto: what each
// is and whether someone holds it, found without opening any of them (an
// open raises DTR and RTS, which resets many boards, and would take a port
// from the program using it). The same calls on every system; the build
// picks the system's part (linux/PortList.cpp reads sysfs, /dev/serial, the
// lock folder and /proc; win32/PortList.cpp the registry and the SetupAPI).
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace platform {

enum class PortKind {
    kUsbAdapter,  // a USB serial adapter (ftdi_sio, cp210x, pl2303, ...)
    kCdcAcm,      // a board that is its own USB serial device (CDC-ACM)
    kUart,        // a built-in UART
    kNetwork,     // a board farm's port that the device map names
    kPseudoTerminal,  // a map entry's pseudo-terminal (a simulated board, a socat link)
    kMissing,     // a map entry whose link leads to nothing (the adapter gone, the link stale)
    kDeviceFile,  // a map entry's file that is no tty the system lists (a virtual port's node)
    kOther,       // a device file the map names that is none of the above
};

struct ListedPort {
    std::string path;                       // /dev/ttyUSB0, COM3, rfc2217://HOST:PORT; a missing entry: where its link points
    std::vector<std::string> stableNames;   // /dev/serial/by-id/..., /dev/serial/by-path/...
    std::vector<std::string> comNames;      // Linux: the COMn names the device map (or its default) gives it
    PortKind kind = PortKind::kOther;
    std::string usbId;                      // "0403:6001"
    std::string maker;
    std::string product;                    // on Windows: the device's friendly name
    std::string serialNumber;
    std::string driver;                     // ftdi_sio, serial8250; Windows: the kernel's device name
    std::vector<std::string> hardwareIds;   // Windows' SetupAPI ids
    std::optional<std::string> inUse;       // why it is taken: "locked by process 4242 (minicom)"
    bool holderKnown = true;                // false where only an open could tell (Windows)
};

// This machine's ports, in the order of their paths.
std::vector<ListedPort> ListPorts();

// "USB adapter", "CDC-ACM board", "built-in UART", ...
const char* PortKindText(PortKind kind);
// "usb-adapter", "cdc-acm", "uart", "network", "other": for scripts.
const char* PortKindWord(PortKind kind);

// One line for a port: path, COMn names, what it is, its stable names, and
// whether it is free.
std::string PortLine(const ListedPort& port);
// Every port a line, or a line saying there is none.
std::string PortListText(const std::vector<ListedPort>& ports);
// A JSON array of objects, one a port, with every field above.
std::string PortListJson(const std::vector<ListedPort>& ports);

// The name a chosen port is kept by: its /dev/serial/by-id link (it follows
// the adapter to another USB socket) where it has one, else its first
// stable name, else its path.
std::string StableName(const ListedPort& port);

struct AutoPortRefusal {
    std::string why;  // "no USB serial adapter is present", "3 USB serial adapters are present: ..."
};

// --port auto: the one USB serial adapter (or CDC-ACM board) present, by its
// most stable name (its /dev/serial/by-id link where it has one); else why
// there is no single one.
std::variant<std::string, AutoPortRefusal> AutoPort(const std::vector<ListedPort>& ports);

// --port auto as a program takes it, on the ports present now: the port, or
// nothing; `told` is the line for the user either way ("--port auto: PORT",
// or the reason followed by the list to choose from).
struct AutoChoice {
    std::optional<std::string> port;
    std::string told;
};
AutoChoice ChooseAutoPort();

}  // namespace platform
