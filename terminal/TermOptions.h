// orba-term's command line: the window's (--port, --list, --help, --version),
// what a script needs (--stay, --timeout) and what a terminal serial program
// offers (--reset, --timestamp, --hex, --echo, --log). No I/O.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "console/ResetLine.h"
#include "terminal/BoardText.h"

namespace terminal {

struct TermOptions {
    std::optional<std::string> port;  // used as COM1 for this run; "auto": the one USB adapter
    bool list = false;                // list the ports and exit
    bool json = false;                // --list's list as JSON
    bool start = false;               // arm the download at once, as Ctrl-T s
    bool stay = false;
    std::optional<std::chrono::seconds> timeout;
    console::ResetLine reset = console::ResetLine::None;  // the line Ctrl-T p pulses
    Stamps stamps = Stamps::Off;
    bool hex = false;
    bool echo = false;
    std::optional<std::string> log;  // appended to
    bool help = false;
    bool version = false;
};

std::variant<TermOptions, std::string> ParseTermOptions(const std::vector<std::string>& args);

// The --help text, written from the same declarations.
std::string TermUsage();

}  // namespace terminal
