// Command line of orba-board-sim.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tools/board_sim/BootMonitor.h"

namespace sim {

struct SimOptions {
    MonitorOptions monitor;
    std::optional<int> com;            // map the board as COMn
    bool printPath = false;            // print the device path on stdout
    std::string configHome;            // instead of $XDG_CONFIG_HOME
    std::string device;                // play on this tty, not on a pty of our own
    std::string summaryFile;
    std::string flashOutFile;
    bool resetAtStart = false;
    std::optional<std::uint64_t> stopReadingAfter;
    std::optional<std::uint64_t> unplugAfter;   // image bytes of a transfer, then pull the cable (once)
    std::optional<std::uint32_t> replugAfterMs; // after that automatic unplug, plug back in
    std::uint32_t baud = 0;            // 0: no pacing
    bool quiet = false;                // no log on stderr
    bool noStdin = false;              // controlled by signals only
    bool help = false;
    bool version = false;

    // Without --print-path or --device the board maps itself as COM1 unless
    // told another number; with either, it maps itself only when --com is
    // given as well.
    std::optional<int> ComToMap() const;
};

// The --help text, written from the same declarations as the parser's.
std::string SimUsage();

// Parses "EVENT:TEXT" lines of a script file into the monitor's extra lines;
// blank lines and lines starting with '#' are skipped. A message on error.
std::optional<std::string> ParseScript(const std::string& text, MonitorOptions& monitor);

// The options (reading a --script file on the way), or what is wrong.
std::variant<SimOptions, std::string> ParseSimOptions(const std::vector<std::string>& args);

}  // namespace sim
