// orba-flash: the window's flash download from a terminal or a script, with
// an exit status that says how it ended (see --help).
#include <clocale>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#ifdef _WIN32
#include "platform/win32/CommandLine.h"
#include "platform/win32/WindowsApi.h"
#endif

#include "cli/Refuse.h"
#include "console/Prologue.h"
#include "flash/ExitStatus.h"
#include "flash/FlashOptions.h"
#include "flash/FlashRun.h"
#include "platform/EndingSignals.h"
#include "flash/JsonReport.h"
#include "flash/MonitorAfterFlash.h"
#include "flash/PortsFile.h"
#include "flash/Station.h"
#include "platform/PortList.h"
#include "platform/PortNames.h"
#include "platform/Services.h"
#include "platform/Terminals.h"
#include "serial/SerialDrv.h"
#include "terminal/TermStatus.h"

namespace {

namespace fs = std::filesystem;

fs::path Utf8Path(const std::string& text) {
    return fs::path(std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

// Written whole or not at all: into a file beside it, then renamed over it.
bool WriteJson(const std::string& path, const std::string& json) {
    const fs::path target = Utf8Path(path);
    fs::path temporary = target;
    temporary += ".part";
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        if (!(file << json) || !file.flush()) return false;
    }
    std::error_code ec;
    fs::rename(temporary, target, ec);
    if (ec) fs::remove(temporary, ec);
    return !ec;
}

int BadArguments(const std::string& problem) {
    return cli::Refuse("orba-flash", problem, flash::kBadArguments, std::cerr);
}

// Every --port, then --ports FILE's lines: all checked before any is opened.
std::variant<std::vector<std::string>, std::string> BoardPorts(const flash::FlashOptions& options) {
    std::vector<flash::NamedPort> named;
    for (const std::string& port : options.ports) named.push_back({port, "--port"});
    if (options.portsFile) {
        auto fromFile = flash::ReadPortsFile(*options.portsFile);
        if (const auto* problem = std::get_if<std::string>(&fromFile)) return *problem;
        for (flash::NamedPort& port : std::get<std::vector<flash::NamedPort>>(fromFile)) named.push_back(std::move(port));
    }
    if (named.size() < 2) {
        std::vector<std::string> one;
        for (const flash::NamedPort& port : named) one.push_back(port.port);
        return one;
    }
    return flash::CheckPorts(named);
}

}  // namespace

int main([[maybe_unused]] int argc, [[maybe_unused]] char** argv) {
    // Before anything opens a port: the lines of a lost port are ours.
    platform::SetProgramName("orba-flash");
#ifdef _WIN32
    // Texts are UTF-8 (the system's messages, file names).
    SetConsoleOutputCP(CP_UTF8);
    const auto parsed = flash::ParseFlashOptions(platform::CommandLineArguments());
#else
    const auto parsed = flash::ParseFlashOptions(std::vector<std::string>(argv + 1, argv + argc));
#endif
    if (const auto* problem = std::get_if<std::string>(&parsed)) return BadArguments(*problem);
    flash::FlashOptions options = std::get<flash::FlashOptions>(parsed);
    const std::optional<std::string> port = options.port;
    // --list --json FILE writes the list there, whole or not at all.
    const bool listToFile = options.list && options.json && !options.jsonToStdout;
    const console::PrologueAsk ask{options.help, options.version, options.list,
                                   options.jsonToStdout || listToFile, &port, true};
    if (const auto answer = console::AnswerPrologue("orba-flash", flash::FlashUsage(), ask, flash::kBadArguments)) {
        if (listToFile && answer->status == 0 && !options.help && !options.version) {
            if (!WriteJson(*options.json, answer->out)) {
                std::cerr << "orba-flash: cannot write " << *options.json << "\n";
                return flash::kBadArguments;
            }
        } else {
            std::cout << answer->out;
        }
        std::cerr << answer->err;
        return answer->status;
    }
    const auto gathered = BoardPorts(options);
    if (const auto* problem = std::get_if<std::string>(&gathered)) return BadArguments(*problem);
    const std::vector<std::string>& ports = std::get<std::vector<std::string>>(gathered);
    if (ports.size() == 1) options.port = ports.front();
    if (ports.size() > 1) {
        if (options.monitor) return BadArguments("--monitor follows one board: give one port");
        platform::EndingSignals endingSignals;
#ifndef _WIN32
        std::setlocale(LC_ALL, "");
#endif
        // A station's lines are cut to the terminal's width.
        const bool terminal = platform::TakesEscapes(platform::StandardStream::Error);
        const flash::StationReport station =
            flash::RunStation(options, ports, terminal, terminal ? platform::Columns(platform::StandardStream::Error) : 80,
                              std::cout, platform::IsTerminal(platform::StandardStream::Output), std::cerr);
        if (options.json && !WriteJson(*options.json, flash::StationJsonReport(station, options.image)))
            std::cerr << "orba-flash: cannot write " << *options.json << "\n";
        return station.status;
    }
    if (options.port == "auto") {
        const platform::AutoChoice choice = platform::ChooseAutoPort();
        if (!choice.port || !options.quiet) std::cerr << "orba-flash: " << choice.told;
        if (!choice.port) {
            // A script reads why from its report as from any other run's.
            flash::RunReport refused;
            refused.status = flash::kPortFailed;
            refused.message = choice.told.substr(0, choice.told.find('\n'));
            refused.port = options.port;
            refused.image = options.image;
            if (options.json && !WriteJson(*options.json, flash::JsonReport(refused)))
                std::cerr << "orba-flash: cannot write " << *options.json << "\n";
            return flash::kPortFailed;
        }
        options.port = *choice.port;
    }
    if (!platform::PortDevice(options.port)) return BadArguments(platform::NamesNoPort(options.port));

    platform::EndingSignals endingSignals;
#ifndef _WIN32
    // The user's locale, as the program has always run in it: the system's
    // messages in the user's language, numbers written the user's way.
    std::setlocale(LC_ALL, "");
#endif

    flash::FlashRun run(options, platform::TakesEscapes(platform::StandardStream::Error), std::cout,
                        platform::IsTerminal(platform::StandardStream::Output), std::cerr);
    const flash::ExitStatus status = run.Run();
    if (options.json && !WriteJson(*options.json, flash::JsonReport(run.report())))
        std::cerr << "orba-flash: cannot write " << *options.json << "\n";
    // Whatever the outcome, unless the user asked the run to end.
    if (options.monitor && status != flash::kInterrupted) {
        std::unique_ptr<console::BoardSession> port = run.TakePort();
        if (port && flash::MonitorAfterFlash(options, std::move(port), run.LineBegun()) == terminal::kInterrupted)
            return flash::kInterrupted;
    }
    return status;
}
