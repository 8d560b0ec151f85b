/*
 * Flashes several boards at once: one FlashRun per port, run together on the system's single loop,
 * with one StationScreen showing them. Each run is begun in turn, the loop goes on until the last
 * has ended, and the reports are then copied out before the runs are destroyed. The exit status
 * and the table written at the end are both worked out from those copies.
 */
#include "flash/Station.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>

#include "flash/StationScreen.h"
#include "platform/EndingSignals.h"
#include "platform/EndingSignalsWatch.h"
#include "platform/Services.h"

namespace flash {

StationReport RunStation(const FlashOptions& options, const std::vector<std::string>& ports, bool errIsTerminal,
                         std::size_t width, std::ostream& out, bool outIsTerminal, std::ostream& err) {
    const auto start = std::chrono::steady_clock::now();
    // Declared before the runs, so that it is destroyed after them: each run is given a view that
    // the screen owns.
    StationScreen screen(errIsTerminal ? StationScreen::Mode::Terminal : StationScreen::Mode::Plain, ports, out,
                         outIsTerminal, err, width);
    std::vector<std::unique_ptr<FlashRun>> runs;
    for (std::size_t i = 0; i < ports.size(); ++i) {
        FlashOptions own = options;
        own.port = ports[i];
        // A run's options name its own port alone, without the station's list or file.
        own.ports = {ports[i]};
        own.portsFile.reset();
        runs.push_back(std::make_unique<FlashRun>(std::move(own), screen.Board(i)));
        runs.back()->ShareTheLoop();
    }
    // The ending signals, watched once for every board.
    platform::Loop& loop = platform::SystemLoop();
    bool interrupted = false;
    // The callback just sets the flag; allEnded acts on it at its next check.
    std::optional<platform::EndingSignalsWatch> signalsWatch(std::in_place, loop, [&] { interrupted = true; });
    // Each opens and arms in turn (a port that cannot be opened is its
    // board's outcome), then all run on the loop together.
    for (const std::unique_ptr<FlashRun>& run : runs) run->Begin();
    // A stream that saw the interruption first ended with it (the signal's
    // wake-up is read away then): the others are stopped with it.
    auto allEnded = [&] {
        interrupted = interrupted || std::any_of(runs.begin(), runs.end(), [](const auto& run) {
                          return run->Ended() && run->report().status == kInterrupted;
                      });
        if (interrupted)
            for (const std::unique_ptr<FlashRun>& run : runs) run->Stop(kInterrupted, "interrupted");
        return std::all_of(runs.begin(), runs.end(), [](const auto& run) { return run->Ended(); });
    };
    // If no board got past Begin, for instance because no port opened, the loop is not entered.
    if (!allEnded()) loop.RunMessageLoop(allEnded);
    signalsWatch.reset();

    StationReport report;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        runs[i]->End();
        // A reference into the run, valid until runs.clear() below; the report keeps a copy.
        const RunReport& board = runs[i]->report();
        report.boards.push_back(board);
        std::string outcome(ExitStatusName(board.status));
        if (!board.message.empty()) outcome += ": " + board.message;
        screen.Outcome(i, outcome);
    }
    runs.clear();
    // Every port and its locks are released.
    platform::EndingSignals::PortReleased();
    // Closed before the table is written, so that the table lands below the block and no later
    // redraw goes over it.
    screen.Close();
    report.status = StationStatus(report.boards);
    report.totalMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    err << OutcomeTable(report.boards) << std::flush;
    return report;
}

ExitStatus StationStatus(const std::vector<RunReport>& boards) {
    bool all = true;
    for (const RunReport& board : boards) {
        // An interruption outranks a failure wherever it stands, so the loop goes on past failed
        // boards to look for one. With no boards the answer is kFlashed.
        if (board.status == kInterrupted) return kInterrupted;
        all = all && board.status == kFlashed;
    }
    return all ? kFlashed : kSomeFailed;
}

std::string OutcomeTable(const std::vector<RunReport>& boards) {
    struct Line {
        std::string port, outcome, bytes, time, reason;
    };
    // The headings are an ordinary line, so they count towards the column widths too.
    std::vector<Line> lines = {{"PORT", "OUTCOME", "BYTES", "TIME", "REASON"}};
    for (const RunReport& board : boards) {
        char time[32];
        // An endMs of 12345 gives 12.3 s.
        std::snprintf(time, sizeof time, "%.1f s", board.endMs / 1000.0);
        lines.push_back({board.port, std::string(ExitStatusName(board.status)), std::to_string(board.bytesSent), time,
                         board.message});
    }
    std::size_t port = 0, outcome = 0, bytes = 0, time = 0;
    for (const Line& line : lines) {
        port = std::max(port, line.port.size());
        outcome = std::max(outcome, line.outcome.size());
        bytes = std::max(bytes, line.bytes.size());
        time = std::max(time, line.time.size());
    }
    // Each width is the longest text of its column, so the unsigned subtraction cannot wrap.
    auto left = [](const std::string& text, std::size_t width) { return text + std::string(width - text.size(), ' '); };
    auto right = [](const std::string& text, std::size_t width) { return std::string(width - text.size(), ' ') + text; };
    std::string text;
    for (const Line& line : lines) {
        std::string row = left(line.port, port) + "  " + left(line.outcome, outcome) + "  " + right(line.bytes, bytes) +
                          "  " + right(line.time, time);
        // The reason comes last and is not padded, so a row without one ends at its time.
        if (!line.reason.empty()) row += "  " + line.reason;
        text += row + "\n";
    }
    return text;
}

}  // namespace flash
