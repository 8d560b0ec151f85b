// What every program of the tool answers the same way before it opens a
// port: --help and --version, --list [--json], a --port that names no port,
// and --timeout's one limit. No I/O: the texts come back for the program to
// show (a console prints them, a Win32 window puts them in a box).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace console {

// A day, for every program: anything longer is a typing error, not a board.
inline constexpr long long kMaxTimeoutSeconds = 24 * 3600;

// Whole seconds from 1 to kMaxTimeoutSeconds; nothing for anything else.
std::optional<std::chrono::seconds> ParseTimeoutSeconds(std::string_view text);
// "1 to 86400", for the messages that refuse a value.
std::string TimeoutRange();

struct PrologueAsk {
    bool help = false;
    bool version = false;
    bool list = false;
    bool json = false;  // --list's list as JSON
    const std::optional<std::string>* port = nullptr;
    // --port auto is the program's to resolve (the command-line programs).
    bool portAuto = false;
};

struct PrologueAnswer {
    int status = 0;
    std::string out;  // for standard output (or an information box)
    std::string err;  // for standard error (or an error box)
};

// The program's answer when the ask ends it here (help, version, the
// list, a --port that names no port, refused with `badArguments`);
// nothing when the program goes on.
std::optional<PrologueAnswer> AnswerPrologue(std::string_view program, std::string_view usage, const PrologueAsk& ask,
                                             int badArguments);

}  // namespace console
