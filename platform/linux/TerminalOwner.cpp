/*
 * Turns text taken from /proc and /sys into processes, device numbers and console names, then
 * decides from those whether a tty already belongs to someone. The parsers return nothing for text
 * of the wrong shape instead of a half-filled result. ForeignTerminalReason works on their results
 * and keeps no state: fixed device numbers and consoles are tested first, the process list last.
 */
#include "platform/linux/TerminalOwner.h"

#include <algorithm>
#include <charconv>

namespace platform {
namespace {

// /dev/tty, /dev/console and /dev/tty0: names that stand for other ttys.
constexpr DeviceNumber kOwnTerminal{5, 0};
constexpr DeviceNumber kConsoleAlias{5, 1};
constexpr DeviceNumber kActiveVirtualTerminal{4, 0};

// Succeeds only if the number fills the whole text: "12x" fails, as do an empty text and a leading
// space. `out` may already hold 12 by then, so callers must drop it on false.
template <typename Number>
bool ParseNumber(std::string_view text, Number& out) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    return error == std::errc() && end == text.data() + text.size();
}

// The views point into `text`, which has to outlive them.
std::vector<std::string_view> Words(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t start = text.find_first_not_of(" \t\n", at);
        if (start == std::string_view::npos) break;
        // Without a closing separator the search gives npos, the largest size_t, so the minimum
        // becomes the end of the text.
        const std::size_t end = std::min(text.find_first_of(" \t\n", start), text.size());
        words.push_back(text.substr(start, end - start));
        at = end;
    }
    return words;
}

// The kernel's encoding of a device number in tty_nr.
DeviceNumber DecodeTtyNr(std::uint32_t ttyNr) {
    // The minor number is split around the major: 0x8802 gives major 0x88 (136) and minor 2, while
    // bits 20 and up of the input become minor bits 8 and up.
    return {(ttyNr >> 8) & 0xfffu, (ttyNr & 0xffu) | ((ttyNr >> 12) & 0xfff00u)};
}

}  // namespace

std::optional<ProcessTerminal> ParseProcStat(std::string_view line) {
    const std::size_t open = line.find('(');
    // Searching from the back keeps a command such as "a) b" whole; searching forward would cut it
    // at "a" and shift the fields after it.
    const std::size_t close = line.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open || open == 0) return {};
    ProcessTerminal process;
    std::string_view pid = line.substr(0, open);
    while (!pid.empty() && pid.back() == ' ') pid.remove_suffix(1);
    if (!ParseNumber(pid, process.pid) || process.pid <= 0) return {};
    process.command = std::string(line.substr(open + 1, close - open - 1));
    // After the command: state, ppid, pgrp, session, tty_nr.
    const std::vector<std::string_view> fields = Words(line.substr(close + 1));
    if (fields.size() < 5) return {};
    // Read wide and signed, so a value printed as negative parses too; the cast below keeps its
    // low 32 bits.
    std::int64_t ttyNr = 0;
    if (!ParseNumber(fields[3], process.session) || !ParseNumber(fields[4], ttyNr)) return {};
    process.tty = DecodeTtyNr(static_cast<std::uint32_t>(ttyNr));
    return process;
}

std::optional<DeviceNumber> ParseDeviceNumber(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return {};
    DeviceNumber number;
    // A second colon fails here, because the minor part must be a number to its end.
    if (!ParseNumber(text.substr(0, colon), number.major) || !ParseNumber(text.substr(colon + 1), number.minor))
        return {};
    return number;
}

std::vector<std::string> KernelConsoleNames(std::string_view consoleActive, std::string_view tty0Active) {
    std::vector<std::string> names;
    for (const std::string_view name : Words(consoleActive)) {
        names.emplace_back(name);
        if (name != "tty0") continue;
        // "tty0" itself stays in the list, so "tty0 ttyS0" with "tty2" gives tty0, tty2, ttyS0.
        for (const std::string_view vt : Words(tty0Active)) names.emplace_back(vt);
    }
    return names;
}

std::optional<std::string> ForeignTerminalReason(DeviceNumber device, const std::vector<ProcessTerminal>& processes,
                                                 const std::vector<DeviceNumber>& consoles) {
    if (device == kOwnTerminal) return "is the terminal of the program that opens it";
    if (device == kConsoleAlias || std::find(consoles.begin(), consoles.end(), device) != consoles.end())
        return "is the kernel's console";
    if (device == kActiveVirtualTerminal) return "is the active virtual terminal";
    const ProcessTerminal* holder = nullptr;
    for (const ProcessTerminal& process : processes) {
        if (!(process.tty == device)) continue;
        const bool leader = process.pid == process.session;
        const bool heldByLeader = holder && holder->pid == holder->session;
        // A session leader beats any other process, and among equals the lowest PID wins. With 900
        // (session 800), 800 (session 800) and 700 (session 600), 800 replaces 900 as leader and
        // 700 cannot replace it.
        if (!holder || (leader && !heldByLeader) || (leader == heldByLeader && process.pid < holder->pid))
            holder = &process;
    }
    if (!holder) return {};
    return "is the terminal of process " + std::to_string(holder->pid) + " (" + holder->command + ")";
}

}  // namespace platform
