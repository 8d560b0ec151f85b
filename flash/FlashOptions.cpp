#include "flash/FlashOptions.h"

#include <sstream>

#include "console/Prologue.h"
#include "flash/ExitStatus.h"

namespace flash {
namespace {

std::optional<std::chrono::seconds> ParseSeconds(const std::string& text) { return console::ParseTimeoutSeconds(text); }

}  // namespace

std::variant<FlashOptions, std::string> ParseFlashOptions(const std::vector<std::string>& args) {
    FlashOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::optional<std::string> inlineValue;
        if (name == "--") {
            if (i + 1 < args.size()) return "unexpected argument '" + args[i + 1] + "'";
            break;
        }
        if (!name.starts_with("--")) return "unexpected argument '" + name + "'";
        if (const auto eq = name.find('='); eq != std::string::npos) {
            inlineValue = name.substr(eq + 1);
            name.resize(eq);
        }
        auto value = [&]() -> std::optional<std::string> {
            if (inlineValue) return inlineValue;
            if (i + 1 >= args.size()) return std::nullopt;
            return args[++i];
        };
        auto flag = [&](bool& target) -> std::optional<std::string> {
            if (inlineValue) return "option '" + name + "' takes no value";
            target = true;
            return std::nullopt;
        };

        std::optional<std::string> problem;
        if (name == "--help") {
            problem = flag(options.help);
        } else if (name == "--version") {
            problem = flag(options.version);
        } else if (name == "--quiet") {
            problem = flag(options.quiet);
        } else if (name == "--list") {
            problem = flag(options.list);
        } else if (name == "--json" && !inlineValue && (i + 1 >= args.size() || args[i + 1].starts_with("--"))) {
            // Only --list takes --json without a FILE: its JSON goes to
            // standard output.
            options.jsonToStdout = true;
        } else if (name == "--monitor") {
            problem = flag(options.monitor);
        } else if (name == "--monitor-for") {
            const std::optional<std::string> given = value();
            const auto seconds = given ? ParseSeconds(*given) : std::nullopt;
            if (!seconds)
                return "--monitor-for takes whole seconds from " + console::TimeoutRange() + ", not '" +
                       given.value_or("") + "'";
            options.monitor = true;
            options.monitorFor = *seconds;
        } else if (name == "--port" || name == "--image" || name == "--json" || name == "--reset" ||
                   name == "--timeout" || name == "--until" || name == "--ports") {
            const std::optional<std::string> given = value();
            if (!given) return "option '" + name + "' needs a value";
            if (given->empty()) return "option '" + name + "' needs a value";
            if (name == "--port") {
                options.port = *given;
                options.ports.push_back(*given);
            }
            if (name == "--ports") {
                if (options.portsFile) return std::string("option '--ports' is given twice");
                options.portsFile = *given;
            }
            if (name == "--image") options.image = *given;
            if (name == "--json") options.json = *given;
            if (name == "--reset") {
                if (*given == "none") options.reset = ResetLine::None;
                else if (*given == "dtr") options.reset = ResetLine::Dtr;
                else if (*given == "rts") options.reset = ResetLine::Rts;
                else return "--reset takes none, dtr or rts, not '" + *given + "'";
            }
            if (name == "--timeout") {
                const auto seconds = ParseSeconds(*given);
                if (!seconds)
                    return "--timeout takes whole seconds from " + console::TimeoutRange() + ", not '" + *given + "'";
                options.timeout = *seconds;
            }
            if (name == "--until") {
                if (*given == "programmed") options.until = Until::Programmed;
                else if (*given == "transfer") options.until = Until::Transfer;
                else return "--until takes programmed or transfer, not '" + *given + "'";
            }
        } else {
            return "unknown option '" + name + "'";
        }
        if (problem) return *problem;
    }
    if (options.jsonToStdout && !options.list) return std::string("option '--json' needs a value");
    // One console follows one board; which of several would be a guess.
    if (options.monitor && options.ports.size() > 1) return std::string("--monitor follows one board: give one port");
    return options;
}

std::string FlashUsage() {
    std::ostringstream text;
    text << "Usage: orba-flash [OPTION]...\n"
            "Flash a board's boot monitor with an S-record image over a serial port, as the\n"
            "orba-monitor window does, without the window. Arm, then reset the board (or let\n"
            "--reset do it); the board's console lines go to standard output.\n"
            "\n"
#ifdef _WIN32
            "  --port COMn|auto      the port: COM1 to COM256 (default COM1), also written\n"
            "                        \\\\.\\COMn, or a virtual port's own \\\\.\\NAME; auto: the\n"
            "                        one USB serial adapter present (none or several: exit\n"
            "                        status 3, with the list)\n"
#else
            "  --port COMn|PATH|URL|auto\n"
            "                        the port: COMn through the device map (default COM1),\n"
            "                        a device path such as a /dev/serial/by-id link, a\n"
            "                        board farm's port: rfc2217://HOST:PORT (RFC 2217) or\n"
            "                        tcp://HOST:PORT (raw TCP), HOST a name, IPv4 or [IPv6],\n"
            "                        or auto: the one USB serial adapter present (none or\n"
            "                        several: exit status 3, with the list)\n"
#endif
            "                        Given more than once, each port's board is flashed\n"
            "                        with the same image and options, all at once, and a\n"
            "                        table of their outcomes ends the run\n"
            "  --ports FILE          more boards' ports, one a line (blank lines and lines\n"
            "                        starting with # are left out)\n"
            "  --image FILE          the image (default os.hex.tmp in the working folder)\n"
            "  --reset none|dtr|rts  pulse that line low for 100 ms once armed (default none)\n"
            "  --timeout SECONDS     give up after this long (default 300)\n"
            "  --until programmed|transfer\n"
            "                        end at the board's \"Program complete\" (default), or as\n"
            "                        soon as the image went out, for boards that print none\n"
            "  --json FILE           write the outcome, port, image, phase times and speed\n"
            "                        (several ports: each board's report under \"boards\")\n"
            "  --quiet               no console lines, status lines or progress\n"
            "  --list                list the serial ports, what each is and whether it is\n"
            "                        in use, without opening any, and exit; with --json, as\n"
            "                        JSON (to FILE when one is given)\n"
            "  --monitor             after the flash, go on as orba-term's console on the\n"
            "                        port, not one byte lost (the exit status the flash's);\n"
            "                        one port only\n"
            "  --monitor-for SECONDS\n"
            "                        as --monitor, ending after SECONDS\n"
            "  --help                show this help and exit\n"
            "  --version             show the version and exit\n"
            "\n"
            "Exit status:\n";
    for (const ExitStatusInfo& info : kExitStatuses) {
        std::string number = std::to_string(static_cast<int>(info.status));
        text << "  " << number << std::string(5 - number.size(), ' ') << info.meaning << "\n";
    }
    return text.str();
}

}  // namespace flash
