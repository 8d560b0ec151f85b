/*
 * Holds the help text and a thin front for the console's option parser.
 */
#include "window-qt/WindowOptions.h"

// The second const makes the pointer itself constant, which would keep the name local to this file
// if the header's extern declaration were not included above.
const char* const kWindowUsage =
    "Usage: orba-monitor [--port COMn|PATH|URL]\n"
    "       orba-monitor --list [--json]\n"
    "A serial console, capture file and boot-monitor flash download for an Orba\n"
    "board on COM1 (57600 8N1).\n"
    "\n"
    "  --port COMn|PATH|URL\n"
    "                    use that device as COM1 for this run: COMn through the\n"
    "                    device map, a device path such as a /dev/serial/by-id\n"
    "                    link, or a board farm's port, rfc2217://HOST:PORT or\n"
    "                    tcp://HOST:PORT; the device map itself is not changed\n"
    "  --list            list the serial ports, what each is and whether it is in\n"
    "                    use, without opening any, and exit\n"
    "  --json            with --list: the list as JSON\n"
    "  --help            show this help and exit\n"
    "  --version         show the version and exit\n"
    "\n"
    "Qt's own options (such as -platform offscreen) are passed on.\n";

std::variant<console::WindowOptions, std::string> ParseWindowOptions(const std::vector<std::string>& args) {
    // Keep leaves arguments the parser does not know for Qt, which gets the full argv in main. A
    // string result is the problem main prints before it returns 2.
    return console::ParseWindowOptions(args, console::OtherArguments::Keep);
}
