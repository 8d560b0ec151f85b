#include "tools/board_sim/SimOptions.h"

#include <fstream>
#include <sstream>

#include "platform/PortNames.h"
#include "tools/common/NumberArg.h"

namespace sim {

const char* const kSimUsage =
    "usage: orba-board-sim [options]\n"
    "Plays the target board's boot monitor on a pseudo-terminal (or on --device).\n"
    "  --com N                map the board as COMn for the tool (default 1)\n"
    "  --print-path           print the device path on stdout (maps only with --com)\n"
    "  --config-home DIR      keep the device map under DIR instead of $XDG_CONFIG_HOME\n"
    "  --device PATH          play on this existing tty (a UART, a USB adapter), set raw\n"
    "                         57600 8N1, instead of a pseudo-terminal; maps only with --com;\n"
    "                         unplugging closes it, plugging in opens it again\n"
    "  --summary FILE         write counters as key=value lines after each transfer and at exit\n"
    "  --flash-out FILE       write the flash from its lowest to its highest written byte\n"
    "                         (gaps 0xFF) after each transfer and at exit\n"
    "  --reset-at-start       reset the board as soon as it is up\n"
    "  --say EVENT:TEXT       print TEXT after the monitor's own line for EVENT\n"
    "  --script FILE          EVENT:TEXT lines, as --say\n"
    "  --erase-fails N        the first N erases fail; each prints a failure line and\n"
    "                         \"Erase started\" again (3 give the tool its 4th \"started\")\n"
    "  --error-address        the first good erase reports an error at an address\n"
    "  --silent               never print anything\n"
    "  --stop-reading-after N stop reading the line after N bytes\n"
    "  --unplug-after N       during the first transfer that gets so far, pull the cable\n"
    "                         after N bytes of the image (0: right after the L command)\n"
    "  --replug-after MS      plug back in MS ms after that unplug (default: stay\n"
    "                         unplugged until told)\n"
    "  --baud B               pace both directions at B bits/s, 10 bits a byte\n"
    "  --record-timeout MS    a gap longer than this inside a record fails it (default 2000)\n"
    "  --reply-delay MS       time the board takes before it answers (default 50)\n"
    "  --quiet                log nothing on stderr\n"
    "  --no-stdin             ignore stdin (control by signals only)\n"
    "  --version              show the version and exit\n"
    "Control: in a terminal, r resets, u unplugs, p plugs back in and q quits;\n"
    "otherwise stdin lines \"reset\", \"say TEXT\", \"save\" (summary and flash image\n"
    "now), \"unplug\", \"plug\", \"replug\" (both at once) and \"quit\".\n"
    "End of stdin quits. SIGUSR1 resets; SIGUSR2 unplugs, or plugs back in when\n"
    "unplugged; SIGINT, SIGTERM and SIGHUP quit.\n"
    "Unplugging removes the map entry and closes the pty, so an open port hangs\n"
    "up; plugging in opens a new pty (another /dev/pts node), maps it again and,\n"
    "with --print-path, prints its path. The board runs on meanwhile: flash and\n"
    "counters stay, what it was sending and prints while unplugged is lost.\n"
    "EVENT is one of: reset, started, okay, now, complete, record-error,\n"
    "erase-failed, error-address.\n";

namespace {

std::optional<std::string> AddExtraLine(const std::string& entry, MonitorOptions& monitor) {
    const auto colon = entry.find(':');
    if (colon == std::string::npos) return "expected EVENT:TEXT, got \"" + entry + "\"";
    const auto event = ParseMonitorEvent(entry.substr(0, colon));
    if (!event) return "unknown event \"" + entry.substr(0, colon) + "\" (one of " + kMonitorEventNames + ")";
    monitor.extraLines.emplace_back(*event, entry.substr(colon + 1));
    return std::nullopt;
}

std::optional<std::string> ParseValueOption(const std::string& name, const std::string& value, SimOptions& options) {
    auto& monitor = options.monitor;
    const auto number = [&](std::uint64_t min, std::uint64_t max) -> std::optional<std::uint64_t> {
        const auto parsed = tools::ParseNumber(value);
        if (!parsed || *parsed < min || *parsed > max) return std::nullopt;
        return parsed;
    };
    const std::string bad = "bad option or value: " + name + " " + value;
    if (name == "--config-home") {
        options.configHome = value;
    } else if (name == "--device") {
        if (value.empty()) return bad;
        options.device = value;
    } else if (name == "--summary") {
        options.summaryFile = value;
    } else if (name == "--flash-out") {
        options.flashOutFile = value;
    } else if (name == "--say") {
        if (auto problem = AddExtraLine(value, monitor)) return "--say: " + *problem;
    } else if (name == "--script") {
        std::ifstream file(value, std::ios::binary);
        std::ostringstream text;
        text << file.rdbuf();
        if (!file) return "cannot read the script " + value;
        if (auto problem = ParseScript(text.str(), monitor)) return value + ": " + *problem;
    } else if (name == "--com") {
        const auto n = number(1, platform::kMaxComNumber);
        if (!n) return bad;
        options.com = static_cast<int>(*n);
    } else if (name == "--erase-fails") {
        const auto n = number(0, 1000000);
        if (!n) return bad;
        monitor.eraseFailures = static_cast<int>(*n);
    } else if (name == "--stop-reading-after") {
        const auto n = number(0, UINT64_MAX);
        if (!n) return bad;
        options.stopReadingAfter = *n;
    } else if (name == "--unplug-after") {
        const auto n = number(0, UINT64_MAX);
        if (!n) return bad;
        options.unplugAfter = *n;
    } else if (name == "--replug-after") {
        const auto n = number(0, 3600000);
        if (!n) return bad;
        options.replugAfterMs = static_cast<std::uint32_t>(*n);
    } else if (name == "--baud") {
        const auto n = number(0, 100000000);
        if (!n) return bad;
        options.baud = static_cast<std::uint32_t>(*n);
    } else if (name == "--record-timeout" || name == "--reply-delay") {
        const auto n = number(0, 3600000);
        if (!n) return bad;
        (name == "--record-timeout" ? monitor.recordTimeoutMs : monitor.replyDelayMs) = static_cast<std::uint32_t>(*n);
    } else {
        return bad;
    }
    return std::nullopt;
}

}  // namespace

std::optional<int> SimOptions::ComToMap() const {
    if (com) return com;
    if (printPath || !device.empty()) return std::nullopt;
    return 1;
}

std::optional<std::string> ParseScript(const std::string& text, MonitorOptions& monitor) {
    std::istringstream lines(text);
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        if (auto problem = AddExtraLine(line, monitor)) return "line " + std::to_string(number) + ": " + *problem;
    }
    return std::nullopt;
}

std::variant<SimOptions, std::string> ParseSimOptions(const std::vector<std::string>& args) {
    SimOptions options;
    auto& monitor = options.monitor;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& name = args[i];
        if (name == "--help" || name == "-h") options.help = true;
        else if (name == "--version") options.version = true;
        else if (name == "--print-path") options.printPath = true;
        else if (name == "--reset-at-start") options.resetAtStart = true;
        else if (name == "--error-address") monitor.errorAddress = true;
        else if (name == "--silent") monitor.silent = true;
        else if (name == "--quiet") options.quiet = true;
        else if (name == "--no-stdin") options.noStdin = true;
        else if (i + 1 >= args.size()) return name + " needs a value or is unknown";
        else if (auto problem = ParseValueOption(name, args[++i], options)) return *problem;
    }
    if (options.replugAfterMs && !options.unplugAfter) return "--replug-after needs --unplug-after";
    return options;
}

}  // namespace sim
