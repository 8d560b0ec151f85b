// orba-term: the window's console in a terminal (see --help).
#include <clocale>
#include <iostream>
#include <string>
#include <vector>

#include "cli/Refuse.h"
#include "console/Prologue.h"
#include "platform/PortList.h"
#include "platform/Services.h"
#include "terminal/StandardStreams.h"
#include "terminal/TermOptions.h"
#include "terminal/TermStatus.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>

#include "platform/win32/CommandLine.h"
#endif

int main([[maybe_unused]] int argc, [[maybe_unused]] char** argv) {
    // Before anything opens a port: the lines of a lost port are ours.
    platform::SetProgramName("orba-term");
#ifdef _WIN32
    const auto parsed = terminal::ParseTermOptions(platform::CommandLineArguments());
#else
    const auto parsed = terminal::ParseTermOptions(std::vector<std::string>(argv + 1, argv + argc));
#endif
    if (const auto* problem = std::get_if<std::string>(&parsed))
        return cli::Refuse("orba-term", *problem, terminal::kBadArguments, std::cerr);
    terminal::TermOptions options = std::get<terminal::TermOptions>(parsed);
    const console::PrologueAsk ask{options.help, options.version, options.list, options.json, &options.port, true};
    if (const auto answer = console::AnswerPrologue("orba-term", terminal::TermUsage(), ask, terminal::kBadArguments)) {
        std::cout << answer->out;
        std::cerr << answer->err;
        return answer->status;
    }
    if (options.port == "auto") {
        const platform::AutoChoice choice = platform::ChooseAutoPort();
        std::cerr << "orba-term: " << choice.told;
        if (!choice.port) return terminal::kPortNotOpened;
        options.port = *choice.port;
    }

#ifdef _WIN32
    // The driver's polls run on the system's message loop, which needs
    // nothing set up. The board's bytes go out as they came, as on Linux:
    // no "\n" made "\r\n".
    std::cout << std::flush;
    std::cerr << std::flush;
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
#ifndef _WIN32
    // The user's locale, as the program has always run in it: the system's
    // messages in the user's language, numbers written the user's way.
    std::setlocale(LC_ALL, "");
#endif

    terminal::TermSettings settings;
    settings.stay = options.stay;
    settings.start = options.start;
    settings.timeout = options.timeout;
    settings.reset = options.reset;
    settings.stamps = options.stamps;
    settings.hex = options.hex;
    settings.echo = options.echo;
    settings.log = options.log;
    settings.port = options.port.value_or(std::string());
    return terminal::RunOnStandardStreams(settings, [](terminal::TerminalFace& face) { return face.Run(); });
}
