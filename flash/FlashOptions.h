// orba-flash's command line. No I/O: the arguments in, the options or what
// is wrong with them out.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "console/ResetLine.h"

namespace flash {

using ResetLine = console::ResetLine;
enum class Until { Programmed, Transfer };

struct FlashOptions {
    std::string port = "COM1";        // COMn through the device map, a device path or a network URL (Windows: \\.\COMn)
    // Every --port in the order given; with --ports FILE's, one board each.
    // `port` is the last one given.
    std::vector<std::string> ports;
    std::optional<std::string> portsFile;
    std::string image = "os.hex.tmp";
    ResetLine reset = ResetLine::None;
    std::chrono::seconds timeout{300};
    std::optional<std::string> json;
    Until until = Until::Programmed;
    bool quiet = false;
    bool list = false;                // list the ports and exit; with --json, as JSON
    bool jsonToStdout = false;        // --list --json without a FILE
    // After the flash, the same process goes on as orba-term on the port it
    // holds; for this long when given.
    bool monitor = false;
    std::optional<std::chrono::seconds> monitorFor;
    bool help = false;
    bool version = false;
};

// "--name VALUE" and "--name=VALUE" both work; "--" ends the options.
std::variant<FlashOptions, std::string> ParseFlashOptions(const std::vector<std::string>& args);

// The --help text, written from the same declarations.
std::string FlashUsage();

}  // namespace flash
