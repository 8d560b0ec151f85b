/*
 * Reads the arguments from left to right into Options and stops at the first one it cannot accept,
 * returning a message in place of the options.
 */
#include "winapp/WindowOptions.h"

namespace winapp {

const char* const kUsage =
    "Usage: orba-monitor [--port COMn]\n"
    "A serial console, capture file and boot-monitor flash download for an Orba\n"
    "board on COM1 (57600 8N1).\n"
    "\n"
    "  --port COMn   use that port as COM1 for this run (COM1 to COM256, or a\n"
    "                device name such as \\\\.\\CNCA0)\n"
    "  --help        show this help and exit\n"
    "  --version     show the version and exit\n";

std::variant<Options, std::string> ParseOptions(const std::vector<std::string>& args) {
    Options options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Help does not end the loop: an unknown option after it is still an error.
        if (arg == "--help") {
            options.help = true;
        } else if (arg == "--version") {
            options.version = true;
        } else if (arg == "--port" || arg.starts_with("--port=")) {
            std::string value;
            if (arg == "--port") {
                if (i + 1 >= args.size()) return std::string("option '--port' needs a value");
                // Steps past the value, so it is not read as an option itself; even "--help" is
                // taken as the port here.
                value = args[++i];
            } else {
                // 7 is the length of "--port=".
                value = arg.substr(7);
            }
            if (value.empty()) return std::string("option '--port' needs a value");
            // A repeated --port replaces the earlier one.
            options.port = value;
        } else {
            return "unknown option '" + arg + "'";
        }
    }
    return options;
}

}  // namespace winapp
