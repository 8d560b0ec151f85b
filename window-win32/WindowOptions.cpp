/*
 * Supplies the usage text and a thin front to the console's shared option parser, fixing the one
 * choice this program makes: unknown arguments are refused.
 */
#include "window-win32/WindowOptions.h"

namespace window_win32 {

const char* const kUsage =
    "Usage: orba-monitor [--port COMn]\n"
    "       orba-monitor --list [--json]\n"
    "A serial console, capture file and boot-monitor flash download for an Orba\n"
    "board on COM1 (57600 8N1).\n"
    "\n"
    "  --port COMn   use that port as COM1 for this run (COM1 to COM256, or a\n"
    "                device name such as \\\\.\\CNCA0)\n"
    "  --list        list the COM ports and what each is, without opening\n"
    "                any, and exit\n"
    "  --json        with --list: the list as JSON\n"
    "  --help        show this help and exit\n"
    "  --version     show the version and exit\n";

// The string alternative holds the problem, so callers test for it before taking the Options.
std::variant<Options, std::string> ParseOptions(const std::vector<std::string>& args) {
    return console::ParseWindowOptions(args, console::OtherArguments::Refuse);
}

}  // namespace window_win32
