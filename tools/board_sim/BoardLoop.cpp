/*
 * Runs a simulated board from one poll loop that waits on the line, the signal pipe and stdin
 * together. Each pass replugs the cable if that is due, sends what the monitor has printed, queues
 * changed files, then sleeps until input arrives or the nearest deadline passes. Bytes read from
 * the line go to the monitor, and its replies come back through TakeOutput into unsent_ for the
 * line and echo_ for the log. Handlers end the loop by setting quit_, with status_ as the exit
 * code, and they set dirty_ when the summary may be out of date.
 */
#include "tools/board_sim/BoardLoop.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <iostream>

#include "tools/board_sim/Summary.h"

namespace sim {

namespace {

constexpr std::uint64_t kSummaryIntervalMs = 200;
constexpr std::uint64_t kWriteRetryMs = 5;

// The steady clock does not jump when the system time is changed. Its values mean something only
// relative to each other, so every deadline in the loop has to come from this function.
std::uint64_t NowMs() {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace

// options and cable are kept by reference and must outlive the loop; the monitor gets its own copy
// of its options.
BoardLoop::BoardLoop(const SimOptions& options, Cable& cable, int stdinFd, bool stdinIsTty, int signalFd)
    : options_(options),
      monitor_(options.monitor),
      cable_(cable),
      trigger_(options.unplugAfter, options.replugAfterMs),
      stdin_(stdinFd),
      stdinIsTty_(stdinIsTty),
      signal_(signalFd),
      readPacer_(options.baud),
      writePacer_(options.baud) {}

void BoardLoop::Log(const std::string& text) const {
    if (!options_.quiet) std::cerr << "orba-board-sim: " << text << std::endl;
}

// Only a repeat of the last error is dropped: A, A, B, A logs A, B, A.
void BoardLoop::LogOnce(const std::string& error) {
    if (error == lastError_) return;
    lastError_ = error;
    Log(error);
}

// Counts bytes handed to the monitor, not bytes read from the line. A limit of 0 means reading is
// stopped from the start.
bool BoardLoop::ReadingStopped() const {
    return options_.stopReadingAfter && monitor_.stats().receivedBytes >= *options_.stopReadingAfter;
}

int BoardLoop::Run() {
    std::uint64_t now = NowMs();
    // A monitor that was never reset is halted and ignores every byte, so without this option the
    // board stays mute until a reset command or signal.
    if (options_.resetAtStart) monitor_.Reset(now);
    Save(now, true);
    bool stopLogged = false;
    while (!quit_) {
        now = NowMs();
        if (trigger_.ReplugNow(now) && !cable_.plugged()) Plug();
        PumpOutput(now);
        Save(now, false);
        if (ReadingStopped() && !stopLogged) {
            stopLogged = true;
            Log("stopped reading the line after " + std::to_string(monitor_.stats().receivedBytes) + " bytes");
        }

        // Unplugged, the master is -1, which poll passes over.
        const bool plugged = cable_.plugged();
        // Asking for POLLIN while the pacer allows nothing would make poll return at once, over
        // and over, as long as bytes are waiting.
        const bool wantRead = plugged && !ReadingStopped() && readPacer_.Available(now) > 0;
        const bool wantWrite = plugged && !unsent_.empty() && now >= writeRetryAt_ && writePacer_.Available(now) > 0;
        // Listening, or unplugged: a half-received record may time out.
        const bool quietLine = wantRead || !plugged;
        // Even with no events requested, poll reports errors and hang-ups, so a failed line is
        // noticed while reading is paused.
        pollfd fds[3] = {{cable_.master(), static_cast<short>((wantRead ? POLLIN : 0) | (wantWrite ? POLLOUT : 0)), 0},
                         {signal_, POLLIN, 0},
                         {stdin_, POLLIN, 0}};
        const nfds_t count = stdin_ >= 0 ? 3 : 2;
        // Saving the summary may have taken long on a busy disk: the wait
        // starts now.
        now = NowMs();
        // Time spent deliberately not reading must not count towards a record's time-out, since
        // its next bytes may already be waiting in the terminal.
        if (quietLine) listening_.WaitStarted(now);
        if (poll(fds, count, PollTimeout(now, quietLine, wantWrite)) < 0) {
            // An interrupted wait starts the pass afresh, so the timeout is worked out again from
            // the current time.
            if (errno == EINTR) continue;
            Log(std::string("poll: ") + std::strerror(errno));
            return 1;
        }
        now = NowMs();
        if (quietLine) listening_.WaitEnded(now, (fds[0].revents & POLLIN) != 0);
        // Input is tested before errors, so bytes that arrive together with a hang-up are still
        // read.
        if (fds[0].revents & POLLIN) {
            ReadLine(now);
        } else if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
            // The board holds the slave side itself, so this is no closed port.
            Log("the line " + cable_.slavePath() + " failed");
            status_ = 1;
            break;
        } else if (quietLine) {
            // A record that times out is news for the summary even when
            // nobody hears the board say so (unplugged, or --silent).
            const std::uint64_t framingErrors = monitor_.stats().framingErrors;
            monitor_.Idle(now, listening_.now());
            if (monitor_.stats().framingErrors != framingErrors) dirty_ = true;
        }
        if (fds[1].revents) ReadSignals(now);
        if (count == 3 && fds[2].revents) ReadControl(now);
    }
    // This last call sends only what is already due and what pacing and back-off permit; replies
    // still waiting for their delay are not sent.
    PumpOutput(NowMs());
    SaveNow(NowMs());
    return status_;
}

// Moves due output from the monitor to the line and to the log. The log gets it even while the
// cable is out. An incomplete line waits in echo_: "a\r\nb" logs "a" and keeps "b" for the next
// call.
void BoardLoop::PumpOutput(std::uint64_t now) {
    const std::string taken = monitor_.TakeOutput(now);
    if (cable_.plugged()) unsent_ += taken;  // unplugged, the board talks to nobody
    echo_ += taken;
    for (std::size_t end; (end = echo_.find('\n')) != std::string::npos; echo_.erase(0, end + 1)) {
        std::string line = echo_.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        Log("board> " + line);
    }
    // Unplug empties unsent_ and nothing is added while the cable is out, so this return also
    // keeps write away from a master of -1.
    if (unsent_.empty() || now < writeRetryAt_) return;
    const std::size_t allowed = std::min(writePacer_.Available(now), unsent_.size());
    if (allowed == 0) return;
    const ssize_t written = write(cable_.master(), unsent_.data(), allowed);
    if (written > 0) {
        writePacer_.Consume(static_cast<std::size_t>(written));
        // A short write is normal; the remainder stays at the front and goes out in a later pass.
        unsent_.erase(0, static_cast<std::size_t>(written));
    } else if (written < 0 && errno != EAGAIN && errno != EINTR) {
        Log(std::string("writing to the line: ") + std::strerror(errno));
        status_ = 1;
        quit_ = true;
    } else {
        writeRetryAt_ = now + kWriteRetryMs;  // the tool's side is full: back off, never spin
    }
    dirty_ = true;
}

void BoardLoop::ReadLine(std::uint64_t now) {
    std::uint8_t buffer[4096];
    std::size_t limit = std::min(sizeof buffer, readPacer_.Available(now));
    // The subtraction cannot wrap, because POLLIN is requested only while reading has not stopped.
    // With a limit of 1000 and 900 bytes received, at most 100 are read.
    if (options_.stopReadingAfter)
        limit = std::min<std::uint64_t>(limit, *options_.stopReadingAfter - monitor_.stats().receivedBytes);
    const ssize_t got = read(cable_.master(), buffer, limit);
    if (got > 0) {
        readPacer_.Consume(static_cast<std::size_t>(got));
        std::span<const std::uint8_t> rest(buffer, static_cast<std::size_t>(got));
        while (!rest.empty()) {
            // The bytes go in by pieces so that the trigger can look at the monitor between them.
            // The loop advances only if each piece holds at least one byte.
            const std::size_t take = trigger_.Allowance(monitor_, rest.size());
            monitor_.Receive(rest.first(take), now, listening_.now());
            rest = rest.subspan(take);
            if (trigger_.Fire(monitor_, now)) {
                // What was read past that byte goes with the cable.
                Unplug("after " + std::to_string(monitor_.transferBytes()) + " bytes of the image");
                break;
            }
        }
        dirty_ = true;
    } else if (got < 0 && errno != EAGAIN && errno != EINTR) {
        Log(std::string("reading the line: ") + std::strerror(errno));
        status_ = 1;
        quit_ = true;
    }
}

// On a terminal each byte is a key of its own; otherwise one read may complete no command, one or
// several. A quit only sets a flag, so commands after it in the same read still run.
void BoardLoop::ReadControl(std::uint64_t now) {
    char buffer[512];
    const ssize_t got = read(stdin_, buffer, sizeof buffer);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (got <= 0) {
        Log("end of stdin: quitting");
        quit_ = true;
        return;
    }
    const std::string_view bytes(buffer, static_cast<std::size_t>(got));
    if (stdinIsTty_) {
        for (char key : bytes) Execute(KeyCommand(key), now);
    } else {
        for (const ControlCommand& command : commandLines_.Feed(bytes)) Execute(command, now);
    }
}

void BoardLoop::ReadSignals(std::uint64_t now) {
    char buffer[64];
    const ssize_t got = read(signal_, buffer, sizeof buffer);
    using Kind = ControlCommand::Kind;
    // A failed read gives -1 and skips the loop. The cable state is looked up for each byte, so
    // two cable signals in one read unplug and plug in again. Any byte other than reset and cable
    // quits.
    for (ssize_t i = 0; i < got; ++i) {
        if (buffer[i] == kSignalReset) Execute({Kind::Reset, {}}, now);
        else if (buffer[i] == kSignalCable) Execute({cable_.plugged() ? Kind::Unplug : Kind::Plug, {}}, now);
        else Execute({Kind::Quit, {}}, now);
    }
}

void BoardLoop::Execute(const ControlCommand& command, std::uint64_t now) {
    using Kind = ControlCommand::Kind;
    switch (command.kind) {
    case Kind::Reset:
        Log("reset");
        monitor_.Reset(now);
        break;
    case Kind::Quit:
        quit_ = true;
        break;
    case Kind::Say:
        monitor_.Say(command.text, now);
        break;
    case Kind::Save:
        SaveNow(now);
        break;
    case Kind::Unplug:
        if (cable_.plugged()) Unplug("");
        else Log("already unplugged");
        break;
    case Kind::Plug:
        if (!cable_.plugged()) Plug();
        else Log("already plugged in on " + cable_.slavePath());
        break;
    case Kind::Replug:
        // Unplug does nothing if the cable is already out, so replug then simply plugs it in.
        Unplug("");
        Plug();
        break;
    case Kind::Unknown:
        if (stdinIsTty_) Log("keys: r resets the board, u unplugs it, p plugs it back in, q quits");
        else Log("unknown command \"" + command.text + "\" (reset, say TEXT, save, unplug, plug, replug, quit)");
        break;
    }
    dirty_ = true;
}

// Bytes still in unsent_ are dropped, and the back-off is cleared so that it does not delay the
// first write after the cable is plugged in again.
void BoardLoop::Unplug(const std::string& why) {
    if (!cable_.plugged()) return;
    cable_.Unplug();
    ++unplugs_;
    dirty_ = true;
    std::string text = "unplugged";
    if (!why.empty()) text += " " + why;
    if (!unsent_.empty()) text += "; " + std::to_string(unsent_.size()) + " bytes it was sending are lost";
    unsent_.clear();
    writeRetryAt_ = 0;
    Log(text);
    // Reading replugAfterMs here relies on the trigger having a due time only when that option is
    // set.
    if (trigger_.ReplugDue()) Log("plugging back in after " + std::to_string(*options_.replugAfterMs) + " ms");
}

void BoardLoop::Plug() {
    // Cancelled before the attempt, so a failed plug is not tried again by the timer on every
    // pass.
    trigger_.CancelReplug();
    std::string error;
    if (!cable_.Plug(error)) {
        Log("cannot plug in: " + error);  // stays unplugged; "plug" may try again
        return;
    }
    dirty_ = true;
    std::string text = "plugged in on " + cable_.slavePath();
    if (const DeviceLink* link = cable_.link()) text += ", mapped as " + link->path().string();
    Log(text);
}

void BoardLoop::Save(std::uint64_t now, bool force) {
    while (auto error = saver_.TakeError()) {
        LogOnce(*error);
        savedSummary_.clear();  // written again at the next chance
    }
    std::string error;
    // The image is queued only when forced or when a reset, erase or finished transfer has raised
    // the monitor's counter, not for each data record.
    if (force || monitor_.changes() != savedChanges_) {
        savedChanges_ = monitor_.changes();
        LogTransfer();
        if (!options_.flashOutFile.empty()) {
            if (auto bytes = FlashImageBytes(monitor_.flash(), error)) saver_.Save(options_.flashOutFile, std::move(*bytes));
            else LogOnce(error);
        }
        force = true;  // the summary follows the image, so a reader of it finds the image complete
    }
    // Unforced summaries are at least 200 ms apart: after one at 1000, a change at 1050 is written
    // at 1200, when PollTimeout wakes the loop.
    if (options_.summaryFile.empty() || (!force && (!dirty_ || now < nextSummaryAt_))) return;
    dirty_ = false;
    nextSummaryAt_ = now + kSummaryIntervalMs;
    std::string text = FormatSummary(monitor_, unplugs_);
    if (text == savedSummary_ && !force) return;
    savedSummary_ = text;
    saver_.Save(options_.summaryFile, std::move(text));
}

void BoardLoop::SaveNow(std::uint64_t now) {
    Save(now, true);
    // Errors of the writes just queued are known only after the flush, so they are collected below
    // it.
    saver_.Flush();
    while (auto error = saver_.TakeError()) LogOnce(*error);
}

// Resets and erases also lead here, hence the check for a new end record. The figures are totals
// for the whole run, because a reset keeps the statistics.
void BoardLoop::LogTransfer() {
    const MonitorStats& s = monitor_.stats();
    if (s.endRecords == loggedEndRecords_) return;
    loggedEndRecords_ = s.endRecords;
    Log("transfer " + std::to_string(s.endRecords) + " ended: " + std::to_string(s.dataRecords) + " data records, " +
        std::to_string(s.dataBytes) + " bytes in flash, " + std::to_string(s.checksumErrors) + " checksum errors, " +
        std::to_string(s.framingErrors) + " framing errors, " + std::to_string(s.addressErrors) + " address errors");
}

// Returns the time to the earliest deadline, or -1 to wait for input alone. With now at 1000, a
// reply due at 1050 and a summary at 1120, the result is 50.
int BoardLoop::PollTimeout(std::uint64_t now, bool quietLine, bool wantWrite) {
    std::uint64_t wake = UINT64_MAX;
    auto at = [&](std::uint64_t when) { wake = std::min(wake, when); };
    if (auto due = monitor_.NextOutputDue()) at(*due);
    if (quietLine) {
        // The record deadline is on the listening clock and must be converted before it is
        // compared with the others.
        if (auto deadline = monitor_.RecordDeadline()) at(listening_.WallTimeOf(*deadline, now));
    } else if (!ReadingStopped()) {
        at(readPacer_.NextByteAt(now));
    }
    // Both the back-off and the pacing must have passed, so the later one counts. With wantWrite
    // set, POLLOUT does the waking.
    if (!unsent_.empty() && !wantWrite) at(std::max(writeRetryAt_, writePacer_.NextByteAt(now)));
    if (dirty_ && !options_.summaryFile.empty()) at(nextSummaryAt_);
    if (auto due = trigger_.ReplugDue()) at(*due);
    if (wake == UINT64_MAX) return -1;
    // Capping at INT_MAX can only wake the loop early, and the next pass works out the rest.
    return wake <= now ? 0 : static_cast<int>(std::min<std::uint64_t>(wake - now, INT_MAX));
}

}  // namespace sim
