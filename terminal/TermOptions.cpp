#include "terminal/TermOptions.h"

#include "console/Prologue.h"
#include "console/WindowOptions.h"

namespace terminal {
const char* const kTermUsage =
    "Usage: orba-term [--port COMn|PATH|URL|auto] [--start] [--stay] [--timeout SECONDS]\n"
    "                 [--reset dtr|rts] [--timestamp | --timestamp-delta] [--hex]\n"
    "                 [--echo] [--log FILE]\n"
    "       orba-term --list [--json]\n"
    "The orba-monitor window's console in a terminal: the board's lines, keys to\n"
    "the board, the capture file (ghc) and the flash download (os.hex.tmp), in\n"
    "the folder it is started in, on COM1 (57600 8N1).\n"
    "\n"
#ifdef _WIN32
    "  --port COMn|auto  use that port as COM1 for this run: COM1 to COM256, also\n"
    "                    written \\\\.\\COMn, or a virtual port's own \\\\.\\NAME;\n"
    "                    auto: the one USB serial adapter present\n"
#else
    "  --port COMn|PATH|URL|auto\n"
    "                    use that device as COM1 for this run: COMn through the\n"
    "                    device map, a device path such as a /dev/serial/by-id\n"
    "                    link, or a board farm's port, rfc2217://HOST:PORT or\n"
    "                    tcp://HOST:PORT; auto: the one USB serial adapter\n"
    "                    present; the device map itself is not changed\n"
#endif
    "  --list            list the serial ports, what each is and whether it is\n"
    "                    in use, without opening any, and exit\n"
    "  --json            with --list: the list as JSON\n"
    "  --start           arm the download at once, as Ctrl-T s: os.hex.tmp goes\n"
    "                    to the board at its next reset\n"
    "  --stay            without a terminal: the end of standard input does not\n"
    "                    end the run\n"
    "  --timeout SECONDS end the run after SECONDS\n"
    "  --reset dtr|rts   the line the board's reset is wired to: Ctrl-T p pulses\n"
    "                    it low for 100 ms\n"
    "  --timestamp       each board line after the time its first byte came,\n"
    "                    the wall clock to the millisecond (Ctrl-T t: on, off)\n"
    "  --timestamp-delta\n"
    "                    as --timestamp, with the time since the line before\n"
    "  --hex             the board's lines as the bytes' hex values (Ctrl-T x)\n"
    "  --echo            show the keys typed (Ctrl-T e)\n"
    "  --log FILE        append what the terminal shows to FILE, a line at a\n"
    "                    time: the board's lines as shown, the tool's marked\n"
    "                    [orba]; ghc is the capture and stays as it is\n"
    "  --help            show this help and exit\n"
    "  --version         show the version and exit\n"
    "\n"
    "Keys: each goes to the board (Enter as a carriage return), except Ctrl-T\n"
    "and then: s Start (arm the download), o Open File (capture on), c Close\n"
    "File, q Quit, h or ? the keys, p pulse the reset line, b send a break,\n"
    "d toggle DTR, r toggle RTS, t timestamps on or off, x hex view on or off,\n"
    "e local echo on or off, L the port's state, Ctrl-T one Ctrl-T to the\n"
    "board. A dialog waits for Enter. The board's control bytes are shown,\n"
    "never obeyed.\n"
    "\n"
    "When standard input is not a terminal: its bytes go to the board, the\n"
    "board's lines to standard output and the tool's to standard error; its end\n"
    "ends the run, unless --stay or --timeout.\n"
    "\n"
    "Exit status:\n"
    "  0    quit, the end of input or of --timeout\n"
    "  2    bad arguments\n"
    "  3    without a terminal: the port cannot be opened; --port auto finds\n"
    "       no USB serial adapter, or several\n"
    "  7    --timeout came while the device was gone\n"
#ifdef _WIN32
    "  130  Ctrl-Break, Ctrl-C when input is not the console, the console closed\n";
#else
    "  130  SIGINT, SIGTERM, SIGHUP, the terminal gone\n";
#endif

std::variant<TermOptions, std::string> ParseTermOptions(const std::vector<std::string>& args) {
    const auto parsed = console::ParseWindowOptions(args, console::OtherArguments::Keep);
    if (const auto* problem = std::get_if<std::string>(&parsed)) return *problem;
    const console::WindowOptions& window = std::get<console::WindowOptions>(parsed);
    TermOptions options;
    options.port = window.port;
    options.help = window.help;
    options.version = window.version;
    options.list = window.list;
    options.json = window.json;
    const std::vector<std::string>& rest = window.rest;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        const std::string& arg = rest[i];
        if (arg == "--start") {
            options.start = true;
        } else if (arg == "--stay") {
            options.stay = true;
        } else if (arg == "--timeout" || arg.starts_with("--timeout=")) {
            std::string value;
            if (arg == "--timeout") {
                if (i + 1 >= rest.size()) return std::string("option '--timeout' needs a value");
                value = rest[++i];
            } else {
                value = arg.substr(10);
            }
            options.timeout = console::ParseTimeoutSeconds(value);
            if (!options.timeout)
                return "option '--timeout': not a number of seconds from " + console::TimeoutRange() + ": '" + value +
                       "'";
        } else if (arg == "--timestamp") {
            options.stamps = Stamps::Wall;
        } else if (arg == "--timestamp-delta") {
            options.stamps = Stamps::SincePrevious;
        } else if (arg == "--hex") {
            options.hex = true;
        } else if (arg == "--echo") {
            options.echo = true;
        } else if (arg == "--reset" || arg.starts_with("--reset=") || arg == "--log" || arg.starts_with("--log=")) {
            const bool reset = arg.starts_with("--reset");
            const std::string name = reset ? "--reset" : "--log";
            std::string value;
            if (arg == name) {
                if (i + 1 >= rest.size()) return "option '" + name + "' needs a value";
                value = rest[++i];
            } else {
                value = arg.substr(name.size() + 1);
            }
            if (value.empty()) return "option '" + name + "' needs a value";
            if (!reset) {
                options.log = value;
            } else if (const auto line = console::ParseResetLine(value)) {
                options.reset = *line;
            } else {
                return "option '--reset' takes dtr or rts, not '" + value + "'";
            }
        } else {
            return "unknown option '" + arg + "'";
        }
    }
    return options;
}

}  // namespace terminal
