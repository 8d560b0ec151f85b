// The port at a glance, as a face shows it when asked: which device COM1
// is now, its settings, the modem lines, the bytes each way, how often it
// was lost and came back, whether the capture is on. A snapshot the core
// fills; the text is the same in every face. No I/O.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace console {

struct PortState {
    std::string device;    // what COM1 is now: a device path, a farm's URL
    bool open = false;
    bool lost = false;     // open, its device gone
    std::string settings;  // "57600 8N1"
    bool cts = false, dsr = false, dcd = false, ri = false;
    // The outputs, where the port layer knows them.
    std::optional<bool> dtr, rts;
    std::uint64_t bytesIn = 0, bytesOut = 0;
    int losses = 0, returns = 0;
    bool capture = false;
};

// One line: "COM1 is /dev/ttyUSB0, open, 57600 8N1; CTS on, DSR off, DCD on,
// RI off; DTR high, RTS high; 1024 bytes in, 12 out; lost 0 times, back 0
// times; capture off".
std::string PortStateText(const PortState& state);

}  // namespace console
