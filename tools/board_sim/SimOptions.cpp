/*
 * Declares the command line once, in Declare, and uses it both to parse arguments and to print the
 * help text. The parser writes straight into a SimOptions object, while event lines from --say and
 * --script both pass through AddExtraLine into the monitor's list. Problems travel as optional
 * strings, where an empty optional means success; inside parser callbacks they are thrown as
 * cli::Refusal instead. A rule that spans two options is checked after parsing.
 */
#include "tools/board_sim/SimOptions.h"

#include <CLI/CLI.hpp>
#include <cstdint>
#include <fstream>
#include <sstream>

#include "cli/CommandLine.h"
#include "cli/HelpFormatter.h"
#include "cli/Refusal.h"
#include "platform/PortNames.h"
#include "tools/common/NumberOption.h"

namespace sim {

namespace {

// Appends one EVENT:TEXT entry to the monitor's extra lines, or returns what is wrong and leaves
// the list as it was.
std::optional<std::string> AddExtraLine(const std::string& entry, MonitorOptions& monitor) {
    // Only the first colon separates, so the text may hold more of them: "EVENT:a:b" gives the
    // text "a:b". Nothing after the colon gives an empty text.
    const auto colon = entry.find(':');
    if (colon == std::string::npos) return "expected EVENT:TEXT, got \"" + entry + "\"";
    const auto event = ParseMonitorEvent(entry.substr(0, colon));
    if (!event) return "unknown event \"" + entry.substr(0, colon) + "\" (one of " + kMonitorEventNames + ")";
    monitor.extraLines.emplace_back(*event, entry.substr(colon + 1));
    return std::nullopt;
}

const char* const kDescription = "Plays the target board's boot monitor on a pseudo-terminal (or on --device).";

const char* const kFooter =
    "Control: in a terminal, r resets, u unplugs, p plugs back in and q quits;\n"
    "otherwise stdin lines \"reset\", \"say TEXT\", \"save\" (summary and flash image\n"
    "now), \"unplug\", \"plug\", \"replug\" (both at once) and \"quit\".\n"
    "End of stdin quits. SIGUSR1 resets; SIGUSR2 unplugs, or plugs back in when\n"
    "unplugged; SIGINT, SIGTERM and SIGHUP quit.\n"
    "Unplugging removes the map entry and closes the pty, so an open port hangs\n"
    "up; plugging in opens a new pty (another /dev/pts node), maps it again and,\n"
    "with --print-path, prints its path. The board runs on meanwhile: flash and\n"
    "counters stay, what it was sending and prints while unplugged is lost.\n";

// The app keeps references into options, and the lambdas below one to its monitor, so options must
// outlive the app and stay where it is while parsing runs.
void Declare(CLI::App& app, SimOptions& options) {
    using tools::NumberValue;
    MonitorOptions& monitor = options.monitor;
    cli::HouseStyle(app);
    app.add_option("--com", options.com, "map the board as COMn for the tool (default 1)")
        ->option_text("N")
        ->transform(NumberValue("--com", 1, platform::kMaxComNumber));
    app.add_flag("--print-path", options.printPath, "print the device path on stdout (maps only with --com)");
    app.add_option("--config-home", options.configHome, "keep the device map under DIR instead of $XDG_CONFIG_HOME")
        ->option_text("DIR");
    app.add_option("--device", options.device,
                   "play on this existing tty (a UART, a USB adapter), set raw 57600 8N1, instead of a "
                   "pseudo-terminal; maps only with --com; unplugging closes it, plugging in opens it again")
        ->option_text("PATH");
    app.add_option("--summary", options.summaryFile,
                   "write counters as key=value lines after each transfer and at exit")
        ->option_text("FILE");
    app.add_option("--flash-out", options.flashOutFile,
                   "write the flash from its lowest to its highest written byte (gaps 0xFF) after each transfer and "
                   "at exit")
        ->option_text("FILE");
    app.add_flag("--reset-at-start", options.resetAtStart, "reset the board as soon as it is up");
    // --say and --script add lines in the order given, so each is taken
    // as it comes.
    app.add_option_function<std::string>(
           "--say",
           [&monitor](const std::string& entry) {
               // A callback has no return path for a message, so the problem is thrown; the
               // option's name is put in front because AddExtraLine serves scripts too.
               if (auto problem = AddExtraLine(entry, monitor)) throw cli::Refusal("--say: " + *problem);
           },
           "print TEXT after the monitor's own line for EVENT")
        ->option_text("EVENT:TEXT")
        ->trigger_on_parse();
    app.add_option_function<std::string>(
           "--script",
           [&monitor](const std::string& path) {
               std::ifstream file(path, std::ios::binary);
               std::ostringstream text;
               text << file.rdbuf();
               // A file that did not open has its fail bit set. An empty file sets that bit on the
               // text stream instead, so an empty script is accepted.
               if (!file) throw cli::Refusal("cannot read the script " + path);
               if (auto problem = ParseScript(text.str(), monitor)) throw cli::Refusal(path + ": " + *problem);
           },
           "EVENT:TEXT lines, as --say")
        ->option_text("FILE")
        ->trigger_on_parse();
    app.add_option("--erase-fails", monitor.eraseFailures,
                   "the first N erases fail; each prints a failure line and \"Erase started\" again (3 give the tool "
                   "its 4th \"started\")")
        ->option_text("N")
        ->transform(NumberValue("--erase-fails", 0, 1000000));
    app.add_flag("--error-address", monitor.errorAddress, "the first good erase reports an error at an address");
    app.add_flag("--silent", monitor.silent, "never print anything");
    // The target is an optional, so an explicit 0 stays distinct from the option not being given;
    // the same holds for --unplug-after and --replug-after.
    app.add_option("--stop-reading-after", options.stopReadingAfter, "stop reading the line after N bytes")
        ->option_text("N")
        ->transform(NumberValue("--stop-reading-after", 0, UINT64_MAX));
    app.add_option("--unplug-after", options.unplugAfter,
                   "during the first transfer that gets so far, pull the cable after N bytes of the image (0: right "
                   "after the L command)")
        ->option_text("N")
        ->transform(NumberValue("--unplug-after", 0, UINT64_MAX));
    app.add_option("--replug-after", options.replugAfterMs,
                   "plug back in MS ms after that unplug (default: stay unplugged until told)")
        ->option_text("MS")
        ->transform(NumberValue("--replug-after", 0, 3600000));
    // Here 0 and an absent option mean the same, no pacing, so a plain number is enough.
    app.add_option("--baud", options.baud, "pace both directions at B bits/s, 10 bits a byte")
        ->option_text("B")
        ->transform(NumberValue("--baud", 0, 100000000));
    app.add_option("--record-timeout", monitor.recordTimeoutMs,
                   "a gap longer than this inside a record fails it (default 2000)")
        ->option_text("MS")
        ->transform(NumberValue("--record-timeout", 0, 3600000));
    app.add_option("--reply-delay", monitor.replyDelayMs, "time the board takes before it answers (default 50)")
        ->option_text("MS")
        ->transform(NumberValue("--reply-delay", 0, 3600000));
    app.add_flag("--quiet", options.quiet, "log nothing on stderr");
    app.add_flag("--no-stdin", options.noStdin, "ignore stdin (control by signals only)");
    cli::AddHelpAndVersion(app, options.help, options.version, true);
    // The event names come from the same constant as the error message in AddExtraLine, so the two
    // lists agree.
    app.footer(kFooter + cli::Wrap(std::string("EVENT is one of: ") + kMonitorEventNames + ".", 0));
}

}  // namespace

// An explicit number wins over everything else: "--device PATH --com 3" maps COM3, "--device PATH"
// alone maps nothing, and no options at all map COM1.
std::optional<int> SimOptions::ComToMap() const {
    if (com) return com;
    if (printPath || !device.empty()) return std::nullopt;
    return 1;
}

std::optional<std::string> ParseScript(const std::string& text, MonitorOptions& monitor) {
    std::istringstream lines(text);
    std::string line;
    // Skipped lines are counted too, so the number in a message matches the one an editor shows.
    for (int number = 1; std::getline(lines, line); ++number) {
        // getline removes only the line feed; a CR left from a CR LF ending would otherwise become
        // part of the text.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Only a truly empty line or a '#' in the first column is skipped; a line of blanks is
        // taken as an entry and refused for lack of a colon.
        if (line.empty() || line[0] == '#') continue;
        // Stops at the first bad line; entries from the lines before it are already in the
        // monitor's list.
        if (auto problem = AddExtraLine(line, monitor)) return "line " + std::to_string(number) + ": " + *problem;
    }
    return std::nullopt;
}

// Parses into a local object and returns it only if everything fits; on a problem the partly
// filled options are dropped and the message is returned in their place.
std::variant<SimOptions, std::string> ParseSimOptions(const std::vector<std::string>& args) {
    SimOptions options;
    CLI::App app(kDescription, "orba-board-sim");
    Declare(app, options);
    if (auto problem = cli::Parse(app, args)) return *problem;
    // Checked after the parse because the two options may come in either order.
    if (options.replugAfterMs && !options.unplugAfter) return std::string("--replug-after needs --unplug-after");
    return options;
}

// The options object here only gives Declare something to bind to; nothing is parsed into it.
std::string SimUsage() {
    SimOptions options;
    CLI::App app(kDescription, "orba-board-sim");
    Declare(app, options);
    return app.help();
}

}  // namespace sim
