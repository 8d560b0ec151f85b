/*
 * Puts listed ports into words for people and JSON for scripts, and picks the single USB port for
 * --port auto. PortLine builds on Description and Joined, and PortListText strings its lines
 * together. ChooseAutoPort takes the list from ListPorts, lets AutoPort decide on it and words the
 * outcome. Apart from that one call to ListPorts, the functions work only on the ports handed to
 * them and keep no state between calls.
 */
#include "platform/PortList.h"

#include <nlohmann/json.hpp>

namespace platform {
namespace {

// The separator goes in only once there is text before it, so no items give an empty string and
// one item comes back bare.
std::string Joined(const std::vector<std::string>& items, const char* between) {
    std::string text;
    for (const std::string& item : items) {
        if (!text.empty()) text += between;
        text += item;
    }
    return text;
}

// The kinds AutoPort counts as candidates: a board with its own USB serial device is as good a
// choice as an adapter.
bool IsUsb(PortKind kind) { return kind == PortKind::kUsbAdapter || kind == PortKind::kCdcAcm; }

// What the port is, in words: "USB adapter 0403:6001 FTDI FT232R USB UART,
// serial A1B2C3, driver ftdi_sio".
std::string Description(const ListedPort& port) {
    // The kind is always there; each later part brings its own separator, so an empty field drops
    // out without leaving a stray comma or space.
    std::string text = PortKindText(port.kind);
    if (!port.usbId.empty()) text += " " + port.usbId;
    if (!port.maker.empty()) text += " " + port.maker;
    if (!port.product.empty()) text += " " + port.product;
    if (!port.serialNumber.empty()) text += ", serial " + port.serialNumber;
    if (!port.driver.empty()) text += ", driver " + port.driver;
    if (!port.hardwareIds.empty()) text += ", ids " + Joined(port.hardwareIds, " ");
    return text;
}

}  // namespace

const char* PortKindText(PortKind kind) {
    switch (kind) {
        case PortKind::kUsbAdapter: return "USB adapter";
        case PortKind::kCdcAcm: return "CDC-ACM board";
        case PortKind::kUart: return "built-in UART";
        case PortKind::kNetwork: return "board farm port";
        case PortKind::kPseudoTerminal: return "pseudo-terminal";
        case PortKind::kMissing: return "missing";
        case PortKind::kDeviceFile: return "device file";
        // Named instead of a default label, so a compiler that checks switches over enums can
        // point out a kind added later and not handled here. The return below also serves a value
        // outside the enum.
        case PortKind::kOther: break;
    }
    return "serial port";
}

const char* PortKindWord(PortKind kind) {
    switch (kind) {
        case PortKind::kUsbAdapter: return "usb-adapter";
        case PortKind::kCdcAcm: return "cdc-acm";
        case PortKind::kUart: return "uart";
        case PortKind::kNetwork: return "network";
        case PortKind::kPseudoTerminal: return "pty";
        case PortKind::kMissing: return "missing";
        case PortKind::kDeviceFile: return "device-file";
        case PortKind::kOther: break;
    }
    return "other";
}

std::string PortLine(const ListedPort& port) {
    // A free UART at /dev/ttyS0 with COM1 and driver serial8250 reads "/dev/ttyS0 (COM1): built-in
    // UART, driver serial8250; free". Where the holder cannot be told, the line ends without a
    // word on it, so silence does not mean free.
    std::string line = port.path;
    if (!port.comNames.empty()) line += " (" + Joined(port.comNames, ", ") + ")";
    line += ": " + Description(port);
    if (!port.stableNames.empty()) line += "; " + Joined(port.stableNames, ", ");
    // A network port's holder is the server's to say, at the open; a
    // missing device has none.
    if (port.kind != PortKind::kNetwork && port.kind != PortKind::kMissing && port.holderKnown) line += port.inUse ? "; in use: " + *port.inUse : "; free";
    return line;
}

std::string PortListText(const std::vector<ListedPort>& ports) {
    if (ports.empty()) return "no serial port found\n";
    std::string text;
    for (const ListedPort& port : ports) text += PortLine(port) + "\n";
    return text;
}

std::string PortListJson(const std::vector<ListedPort>& ports) {
    // The ordered kind keeps the keys as inserted below. Starting from array() makes an empty list
    // print as [] and not as null.
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const ListedPort& port : ports) {
        nlohmann::ordered_json entry;
        entry["path"] = port.path;
        entry["stable_names"] = port.stableNames;
        entry["com_names"] = port.comNames;
        entry["kind"] = PortKindWord(port.kind);
        entry["usb_id"] = port.usbId;
        entry["maker"] = port.maker;
        entry["product"] = port.product;
        entry["serial_number"] = port.serialNumber;
        entry["driver"] = port.driver;
        entry["hardware_ids"] = port.hardwareIds;
        const bool holderTold = port.holderKnown && port.kind != PortKind::kNetwork && port.kind != PortKind::kMissing;
        // Three answers: true or false where the holder can be told, null where it cannot. A
        // script must not read null as free.
        entry["in_use"] = holderTold ? nlohmann::ordered_json(port.inUse.has_value()) : nlohmann::ordered_json();
        entry["in_use_by"] = port.inUse ? nlohmann::ordered_json(*port.inUse) : nlohmann::ordered_json();
        list.push_back(std::move(entry));
    }
    // Names read from devices may hold any bytes: replaced, never thrown on.
    return list.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

std::string StableName(const ListedPort& port) {
    for (const std::string& name : port.stableNames)
        if (name.starts_with("/dev/serial/by-id/")) return name;
    // Reached only when no by-id link was found; the path comes last because it can change when
    // the adapter is plugged in again.
    return port.stableNames.empty() ? port.path : port.stableNames.front();
}

std::variant<std::string, AutoPortRefusal> AutoPort(const std::vector<ListedPort>& ports) {
    // Points into the caller's list, which outlives this call; nothing is copied until a name is
    // returned.
    std::vector<const ListedPort*> usb;
    for (const ListedPort& port : ports)
        if (IsUsb(port.kind)) usb.push_back(&port);
    if (usb.size() == 1) return usb.front()->stableNames.empty() ? usb.front()->path : usb.front()->stableNames.front();
    if (usb.empty()) return AutoPortRefusal{"no USB serial adapter is present"};
    std::vector<std::string> paths;
    for (const ListedPort* port : usb) paths.push_back(port->path);
    // Adapters at /dev/ttyACM0 and /dev/ttyUSB0 give "2 USB serial adapters are present
    // (/dev/ttyACM0, /dev/ttyUSB0): name one with --port".
    return AutoPortRefusal{std::to_string(usb.size()) + " USB serial adapters are present (" + Joined(paths, ", ") +
                           "): name one with --port"};
}

// The one USB adapter there is; several or none is for the user to settle,
// with the list to settle it by.
AutoChoice ChooseAutoPort() {
    // Listed once, so the list shown with a refusal is the same one the decision was made on.
    const std::vector<ListedPort> ports = ListPorts();
    const auto chosen = AutoPort(ports);
    if (const auto* refusal = std::get_if<AutoPortRefusal>(&chosen))
        return {std::nullopt, "--port auto: " + refusal->why + "\n" + PortListText(ports)};
    // The refusal has returned above, so the variant holds the string here and std::get cannot
    // throw.
    const std::string& port = std::get<std::string>(chosen);
    return {port, "--port auto: " + port + "\n"};
}

}  // namespace platform
