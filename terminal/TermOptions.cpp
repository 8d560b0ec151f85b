/*
 * Turns orba-term's arguments into a TermOptions, or into a message saying what is wrong with
 * them. Declare ties each option to a field of the caller's struct, and both the parser and the
 * help text are built through it, so an option added there shows up in both. The fields' default
 * values in TermOptions are what an option that is not given leaves behind.
 */
#include "terminal/TermOptions.h"

#include <CLI/CLI.hpp>

#include "cli/CommandLine.h"
#include "cli/ConsoleValues.h"
#include "cli/NamedValue.h"

namespace terminal {
namespace {

const char* const kDescription =
    "The orba-monitor window's console in a terminal: the board's lines, keys to the board, the capture file (ghc) "
    "and the flash download (os.hex.tmp), in the folder it is started in, on COM1 (57600 8N1).";

// Written by hand: the keys must be kept in step with KeyMap::Feed, and the exit statuses with
// TermStatus, since nothing ties them together.
const char* const kFooter =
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

// The app keeps references into `options`, in the bound fields and in the timestamp callbacks, so
// the struct must outlive the app. Both callers declare it first for that reason.
void Declare(CLI::App& app, TermOptions& options) {
    cli::HouseStyle(app, {"[OPTION]...", "--list [--json]"});
#ifdef _WIN32
    // The two platforms differ only in the help text and the value's name. Either way the text is
    // stored as given, with no check attached here that it names a port.
    app.add_option("--port", options.port,
                   "use that port as COM1 for this run: COM1 to COM256, also written \\\\.\\COMn, or a virtual "
                   "port's own \\\\.\\NAME; auto: the one USB serial adapter present")
        ->option_text("COMn|auto");
#else
    app.add_option("--port", options.port,
                   "use that device as COM1 for this run: COMn through the device map, a device path such as a "
                   "/dev/serial/by-id link, or a board farm's port, rfc2217://HOST:PORT or tcp://HOST:PORT; auto: "
                   "the one USB serial adapter present; the device map itself is not changed")
        ->option_text("COMn|PATH|URL|auto");
#endif
    app.add_flag("--list", options.list,
                 "list the serial ports, what each is and whether it is in use, without opening any, and exit");
    app.add_flag("--json", options.json, "with --list: the list as JSON");
    app.add_flag("--start", options.start,
                 "arm the download at once, as Ctrl-T s: os.hex.tmp goes to the board at its next reset");
    app.add_flag("--stay", options.stay, "without a terminal: the end of standard input does not end the run");
    // The transform sees the argument's text first; the result is then read as a long long and
    // stored as seconds. Without the option the field stays empty, which keeps "no limit" apart
    // from a given number.
    app.add_option<std::optional<std::chrono::seconds>, long long>("--timeout", options.timeout,
                                                                   "end the run after SECONDS")
        ->option_text("SECONDS")
        ->transform(cli::SecondsValue("option '--timeout'"));
    app.add_option("--reset", options.reset,
                   "the line the board's reset is wired to: Ctrl-T p pulses it low for 100 ms")
        ->option_text("dtr|rts")
        ->transform(cli::ResetLineValue("option '--reset'", cli::NoneLine::Refused));
    // CLI11 normally runs option callbacks after the whole line is read, in the order of
    // declaration, so the delta form would win whenever both are given. Triggered as they are
    // parsed, the last one counts: "--timestamp-delta --timestamp" leaves Wall.
    app.add_flag_callback("--timestamp", [&options] { options.stamps = Stamps::Wall; },
                          "each board line after the time its first byte came, the wall clock to the millisecond "
                          "(Ctrl-T t: on, off)")
        ->trigger_on_parse();  // of the two, the one given last
    app.add_flag_callback("--timestamp-delta", [&options] { options.stamps = Stamps::SincePrevious; },
                          "as --timestamp, with the time since the line before")
        ->trigger_on_parse();
    app.add_flag("--hex", options.hex, "the board's lines as the bytes' hex values (Ctrl-T x)");
    app.add_flag("--echo", options.echo, "show the keys typed (Ctrl-T e)");
    app.add_option("--log", options.log,
                   "append what the terminal shows to FILE, a line at a time: the board's lines as shown, the "
                   "tool's marked [orba]; ghc is the capture and stays as it is")
        ->option_text("FILE");
    cli::AddHelpAndVersion(app, options.help, options.version);
    app.footer(kFooter);
}

}  // namespace

std::variant<TermOptions, std::string> ParseTermOptions(const std::vector<std::string>& args) {
    TermOptions options;
    CLI::App app(kDescription, "orba-term");
    Declare(app, options);
    if (auto problem = cli::Parse(app, args)) return *problem;
    // Checked once everything is parsed, so the order of the two does not matter: "--json --list"
    // passes, "--json" alone is refused.
    if (options.json && !options.list) return std::string("option '--json' goes with '--list'");
    return options;
}

std::string TermUsage() {
    // Nothing is parsed into this struct; it is there because Declare needs fields to bind to.
    TermOptions options;
    CLI::App app(kDescription, "orba-term");
    Declare(app, options);
    return app.help();
}

}  // namespace terminal
