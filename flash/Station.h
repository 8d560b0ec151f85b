// orba-flash with several ports: a station's boards flashed together, each
// by its own run (its port, driver, dialogue, loss and return, reset pulse
// and time-out) on the one loop of the one process. A board that fails
// does not stop the others; an interruption stops them all. The answer is
// one table, one exit status and one report.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "flash/ExitStatus.h"
#include "flash/FlashOptions.h"
#include "flash/FlashRun.h"

namespace flash {

struct StationReport {
    ExitStatus status = kFlashed;
    std::vector<RunReport> boards;  // in the order of the ports
    double totalMs = 0;
};

// Flashes the board on each of `ports` with `options` (its port aside).
// `width`: the terminal's columns, when standard error is one.
StationReport RunStation(const FlashOptions& options, const std::vector<std::string>& ports, bool errIsTerminal,
                         std::size_t width, std::ostream& out, bool outIsTerminal, std::ostream& err);

// kFlashed when every board was, kInterrupted when the run was, else
// kSomeFailed.
ExitStatus StationStatus(const std::vector<RunReport>& boards);

// The table of outcomes: port, outcome, bytes sent, time, reason.
std::string OutcomeTable(const std::vector<RunReport>& boards);

}  // namespace flash
