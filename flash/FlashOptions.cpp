/*
 * Turns the command-line words into a FlashOptions, or into a message saying why they are refused.
 * Declare binds each option to a field, and both parsing and the usage text go through it, so the
 * help describes the same options that are accepted. ParseFlashOptions then settles what a single
 * option can't express: the port that stands for several, the two forms of --json, and
 * combinations that are not allowed.
 */
#include "flash/FlashOptions.h"

#include <CLI/CLI.hpp>

#include "cli/CommandLine.h"
#include "cli/ConsoleValues.h"
#include "cli/NamedValue.h"
#include "flash/ExitStatus.h"

namespace flash {
namespace {

const char* const kDescription =
    "Flash a board's boot monitor with an S-record image over a serial port, as the orba-monitor window does, "
    "without the window. Arm, then reset the board (or let --reset do it); the board's console lines go to standard "
    "output.";

// Built from kExitStatuses, so a status added there shows up in the help by itself. The number is
// padded to five columns: "0" gets four spaces, "130" two. A number longer than five characters
// would make the unsigned subtraction wrap.
std::string Footer() {
    std::string text = "Exit status:\n";
    for (const ExitStatusInfo& info : kExitStatuses) {
        const std::string number = std::to_string(static_cast<int>(info.status));
        text += "  " + number + std::string(5 - number.size(), ' ') + std::string(info.meaning) + "\n";
    }
    return text;
}

// What the command line gives in another form than FlashOptions holds it.
struct Given {
    std::string json;  // --json's FILE; empty when --json came without one
};

// The app keeps references to the fields of options and given and writes through them while
// parsing, so both must outlive it. Callers therefore declare them before the app.
void Declare(CLI::App& app, FlashOptions& options, Given& given) {
    cli::HouseStyle(app);
    const char* const several =
        "\nGiven more than once, each port's board is flashed with the same image and options, all at once, and a "
        "table of their outcomes ends the run";
#ifdef _WIN32
    app.add_option("--port", options.ports,
                   std::string("the port: COM1 to COM256 (default COM1), also written \\\\.\\COMn, or a virtual "
                               "port's own \\\\.\\NAME; auto: the one USB serial adapter present (none or several: "
                               "exit status 3, with the list)") +
                       several)
        ->option_text("COMn|auto")
#else
    app.add_option("--port", options.ports,
                   std::string("the port: COMn through the device map (default COM1), a device path such as a "
                               "/dev/serial/by-id link, a board farm's port: rfc2217://HOST:PORT (RFC 2217) or "
                               "tcp://HOST:PORT (raw TCP), HOST a name, IPv4 or [IPv6], or auto: the one USB serial "
                               "adapter present (none or several: exit status 3, with the list)") +
                       several)
        ->option_text("COMn|PATH|URL|auto")
#endif
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    // Unlike --port, which gathers its values, this one may be given only once: a repeat is an
    // error. Only the name is stored here.
    app.add_option("--ports", options.portsFile,
                   "more boards' ports, one a line (blank lines and lines starting with # are left out)")
        ->option_text("FILE")
        ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
    app.add_option("--image", options.image, "the image (default os.hex.tmp in the working folder)")
        ->option_text("FILE");
    app.add_option("--reset", options.reset, "pulse that line low for 100 ms once armed (default none)")
        ->option_text("none|dtr|rts")
        ->transform(cli::ResetLineValue("--reset", cli::NoneLine::Allowed));
    // The second template argument is the type the text is converted to before it is assigned, as
    // a duration has no text form of its own here. The transform sees the text first.
    app.add_option<std::chrono::seconds, long long>("--timeout", options.timeout,
                                                    "give up after this long (default 300)")
        ->option_text("SECONDS")
        ->transform(cli::SecondsValue("--timeout"));
    app.add_option("--until", options.until,
                   "end at the board's \"Program complete\" (default), or as soon as the image went out, for boards "
                   "that print none")
        ->option_text("programmed|transfer")
        ->transform(cli::OneOf<Until>("--until", {{"programmed", Until::Programmed}, {"transfer", Until::Transfer}}));
    // Only --list takes --json without a FILE: its JSON goes to standard
    // output.
    app.add_option("--json", given.json,
                   "write the outcome, port, image, phase times and speed (several ports: each board's report under "
                   "\"boards\")")
        ->option_text("FILE")
        ->expected(0, 1);
    app.add_flag("--quiet", options.quiet, "no console lines, status lines or progress");
    app.add_flag("--list", options.list,
                 "list the serial ports, what each is and whether it is in use, without opening any, and exit; with "
                 "--json, as JSON (to FILE when one is given)");
    app.add_flag("--monitor", options.monitor,
                 "after the flash, go on as orba-term's console on the port, not one byte lost (the exit status the "
                 "flash's); one port only");
    // Optional, so that a missing --monitor-for stays apart from a given one; ParseFlashOptions
    // relies on that to switch the console on.
    app.add_option<std::optional<std::chrono::seconds>, long long>("--monitor-for", options.monitorFor,
                                                                   "as --monitor, ending after SECONDS")
        ->option_text("SECONDS")
        ->transform(cli::SecondsValue("--monitor-for"));
    cli::AddHelpAndVersion(app, options.help, options.version);
    app.footer(Footer());
}

}  // namespace

std::variant<FlashOptions, std::string> ParseFlashOptions(const std::vector<std::string>& args) {
    FlashOptions options;
    Given given;
    CLI::App app(kDescription, "orba-flash");
    Declare(app, options, given);
    if (auto problem = cli::Parse(app, args)) return *problem;
    // The last port given stands in where one port is wanted: COM3 then COM4 leaves port at COM4,
    // while ports holds both. With no --port, the field keeps its default.
    if (!options.ports.empty()) options.port = options.ports.back();
    // The count is needed because given.json is empty both when --json is absent and when it came
    // without a FILE.
    if (app.count("--json") > 0) {
        if (given.json.empty()) options.jsonToStdout = true;
        else options.json = given.json;
    }
    // Must come before the one-board test below, so that --monitor-for with two ports is refused
    // just as --monitor is.
    if (options.monitorFor) options.monitor = true;
    // Tested only after parsing, since the parser accepts --json without a FILE wherever it stands
    // and --list may come after it.
    if (options.jsonToStdout && !options.list) return std::string("option '--json' needs a value");
    // One console follows one board; which of several would be a guess.
    if (options.monitor && options.ports.size() > 1) return std::string("--monitor follows one board: give one port");
    return options;
}

// Nothing is parsed here: options and given exist only to give Declare something to bind to, and
// are dropped once the text is made.
std::string FlashUsage() {
    FlashOptions options;
    Given given;
    CLI::App app(kDescription, "orba-flash");
    Declare(app, options, given);
    return app.help();
}

}  // namespace flash
