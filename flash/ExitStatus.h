// orba-flash's exit statuses: one for each way a run can end, so a script
// can tell them apart. The values are part of the program's interface
// (documented in --help and the README): never renumber them.
#pragma once

#include <array>
#include <string_view>

namespace flash {

enum ExitStatus : int {
    kFlashed = 0,         // the image went out and the board said it programmed it
    kBadArguments = 2,    // the command line is wrong
    kPortFailed = 3,      // the port cannot be opened
    kImageRefused = 4,    // the image cannot be read or fails its check
    kTransferFailed = 5,  // a byte of the image did not go out
    kCannotErase = 6,     // the board's flash would not erase ("Can not erase!")
    kPortLost = 7,        // the device went and was not back within the time-out
    kTimedOut = 8,        // no prompt, or no completion, within the time-out
    kSomeFailed = 9,      // several ports: not every board was flashed (each board's outcome is its own)
    kInterrupted = 130,   // SIGINT or SIGTERM; on Windows Ctrl-C, Ctrl-Break, the console closed
};

struct ExitStatusInfo {
    ExitStatus status;
    std::string_view name;     // in the --json report
    std::string_view meaning;  // in --help
    // A board's own report can end this way (not so the station's answer
    // for several boards).
    bool boardsOwn = true;
};

inline constexpr std::array<ExitStatusInfo, 10> kExitStatuses = {{
    {kFlashed, "flashed", "the board programmed the image (with --until transfer: the image went out)"},
    {kBadArguments, "bad-arguments", "bad arguments"},
    {kPortFailed, "port-failed", "the port cannot be opened"},
    {kImageRefused, "image-refused", "the image cannot be read or is refused (the first bad line is named)"},
    {kTransferFailed, "transfer-error", "transfer error: a byte of the image did not go out"},
    {kCannotErase, "cannot-erase", "\"Can not erase!\": the board's flash would not erase"},
    {kPortLost, "port-lost", "the device was lost and not back within the time-out"},
    {kTimedOut, "timed-out", "no prompt, or no completion, within the time-out"},
    {kSomeFailed, "some-failed", "several ports: some boards were not flashed (see the table, or --json)", false},
#ifdef _WIN32
    {kInterrupted, "interrupted", "interrupted (Ctrl-C, Ctrl-Break, the console window closed)"},
#else
    {kInterrupted, "interrupted", "interrupted (SIGINT, SIGTERM)"},
#endif
}};

inline std::string_view ExitStatusName(ExitStatus status) {
    for (const ExitStatusInfo& info : kExitStatuses)
        if (info.status == status) return info.name;
    return "unknown";
}

}  // namespace flash
