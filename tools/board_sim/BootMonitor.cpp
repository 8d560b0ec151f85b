/*
 * Plays the board's side of a download as a state machine fed byte by byte. After a reset it waits
 * for a space, then accepts 'E' to erase and 'L' to receive an image; received bytes pass through
 * the decoder into flash until an end record brings it back to taking commands. Everything it
 * prints is queued in outbox_ with a due time, and the caller collects it with TakeOutput. Times
 * are handed in with the calls, and record time-outs use the separate lineMs clock.
 */
#include "tools/board_sim/BootMonitor.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "tools/common/SRecord.h"

namespace sim {

namespace {

// The tool reacts to fixed pieces of text (case-sensitive) and purges its
// input after each: only the lines meant as prompts hold them.
constexpr std::array kBanner = {"", "ORBA boot loader 1.3", "RAM check passed, 16 MiB",
                                "Hit space to enter vmfltot monitor"};
constexpr const char* kStarted = "Erase started";
constexpr const char* kEraseFailed = "Erase failed, retrying";
constexpr const char* kOkay = "Erase OKAY";
constexpr const char* kNow = "Now send the image";
constexpr const char* kComplete = "Program complete";

// Keep the size, the entries and kMonitorEventNames in step: a missing entry would be filled with
// an empty name that maps to Reset.
constexpr std::array<std::pair<std::string_view, MonitorEvent>, 8> kEventNames = {{
    {"reset", MonitorEvent::Reset},
    {"started", MonitorEvent::Started},
    {"okay", MonitorEvent::Okay},
    {"now", MonitorEvent::Now},
    {"complete", MonitorEvent::Complete},
    {"record-error", MonitorEvent::RecordError},
    {"erase-failed", MonitorEvent::EraseFailed},
    {"error-address", MonitorEvent::ErrorAddress},
}};

// Pads to eight digits, so 0x1000 gives "0x00001000".
std::string Hex32(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
    return text;
}

}  // namespace

const char* const kMonitorEventNames =
    "reset, started, okay, now, complete, record-error, erase-failed, error-address";

std::optional<MonitorEvent> ParseMonitorEvent(std::string_view name) {
    for (const auto& [text, event] : kEventNames)
        if (text == name) return event;
    return std::nullopt;
}

// The two countdowns are filled here only; a reset does not renew the failures they stand for.
BootMonitor::BootMonitor(MonitorOptions options)
    : options_(std::move(options)),
      decoder_(options_.recordTimeoutMs),
      eraseFailuresLeft_(options_.eraseFailures),
      errorAddressLeft_(options_.errorAddress) {}

// A line is never due before one already queued, which keeps the outbox sorted. With a delay of
// 50, two lines printed at 100 share one entry due at 150, and a line printed at 120 gets its own
// at 170.
void BootMonitor::Print(std::string_view line, std::uint64_t nowMs) {
    if (options_.silent) return;
    std::uint64_t due = nowMs + options_.replyDelayMs;
    if (!outbox_.empty()) due = std::max(due, outbox_.back().dueMs);
    if (outbox_.empty() || outbox_.back().dueMs != due) outbox_.push_back({due, {}});
    outbox_.back().bytes.append(line).append("\r\n");
}

void BootMonitor::PrintExtras(MonitorEvent event, std::uint64_t nowMs) {
    for (const auto& [when, text] : options_.extraLines)
        if (when == event) Print(text, nowMs);
}

// Skips the reply delay but not the queue: with output due at 150, text said at 110 also goes out
// at 150.
void BootMonitor::Say(std::string_view text, std::uint64_t nowMs) {
    if (options_.silent) return;
    const std::uint64_t due = outbox_.empty() ? nowMs : std::max(nowMs, outbox_.back().dueMs);
    outbox_.push_back({due, std::string(text) + "\r\n"});
}

// Works from any state, even in the middle of a transfer. Flash contents and statistics survive
// it.
void BootMonitor::Reset(std::uint64_t nowMs) {
    // A reset cuts off whatever the board was about to print.
    outbox_.clear();
    decoder_.Restart();
    transferBytes_ = 0;
    ++stats_.resets;
    ++changes_;
    state_ = State::AwaitSpace;
    for (const char* line : kBanner) Print(line, nowMs);
    PrintExtras(MonitorEvent::Reset, nowMs);
}

void BootMonitor::Receive(std::span<const std::uint8_t> bytes, std::uint64_t nowMs, std::uint64_t lineMs) {
    stats_.receivedBytes += bytes.size();
    for (std::uint8_t byte : bytes) {
        // The state is checked for each byte, because one chunk may hold 'L' and the start of the
        // image, or an end record and the next command.
        if (state_ == State::Receive) {
            ++transferBytes_;
            if (auto event = decoder_.Feed(byte, lineMs)) Handle(*event, nowMs);
        } else {
            Command(byte, nowMs);
        }
    }
}

void BootMonitor::Idle(std::uint64_t nowMs, std::uint64_t lineMs) {
    if (state_ != State::Receive) return;
    if (auto event = decoder_.Expire(lineMs)) Handle(*event, nowMs);
}

// Bytes that do not fit the current state are ignored without a reply. The string " EL" in one
// chunk starts the monitor, erases and begins a transfer.
void BootMonitor::Command(std::uint8_t byte, std::uint64_t nowMs) {
    if (state_ == State::AwaitSpace && byte == ' ') {
        state_ = State::Command;
        Print(kStarted, nowMs);
        PrintExtras(MonitorEvent::Started, nowMs);
    } else if (state_ == State::Command && byte == 'E') {
        Erase(nowMs);
    } else if (state_ == State::Command && byte == 'L') {
        state_ = State::Receive;
        recordNumber_ = 0;
        transferBytes_ = 0;
        // Drops any half-read record, so that it cannot join the first bytes of this image.
        decoder_.Restart();
        Print(kNow, nowMs);
        PrintExtras(MonitorEvent::Now, nowMs);
    }
}

// A failed erase leaves the flash and changes_ alone and stays in the command state, so the tool
// can send 'E' again. With two failures set, the third 'E' erases.
void BootMonitor::Erase(std::uint64_t nowMs) {
    if (eraseFailuresLeft_ > 0) {
        --eraseFailuresLeft_;
        ++stats_.eraseFailures;
        Print(kEraseFailed, nowMs);
        PrintExtras(MonitorEvent::EraseFailed, nowMs);
        // The monitor retries: the tool sees another "started" line.
        Print(kStarted, nowMs);
        PrintExtras(MonitorEvent::Started, nowMs);
        return;
    }
    flash_.Erase();
    ++stats_.erases;
    ++changes_;
    // The flash has been erased by now; only the report is an error, and only once.
    if (errorAddressLeft_) {
        errorAddressLeft_ = false;
        Print("Blank check error at address " + Hex32(Flash::kPageSize), nowMs);
        PrintExtras(MonitorEvent::ErrorAddress, nowMs);
        return;
    }
    Print(kOkay, nowMs);
    PrintExtras(MonitorEvent::Okay, nowMs);
}

void BootMonitor::Handle(const WireEvent& event, std::uint64_t nowMs) {
    // Rejected records count too, so the number is the place in the transfer, starting at 1: a bad
    // checksum in the third record prints "Record 3 rejected".
    ++recordNumber_;
    std::string problem;
    if (const auto* error = std::get_if<WireError>(&event)) {
        ++(*error == WireError::Checksum ? stats_.checksumErrors : stats_.framingErrors);
        problem = Describe(*error);
    } else {
        const auto& record = std::get<WireRecord>(event);
        ++stats_.records;
        if (tools::IsDataRecord(record.type)) {
            // A refused write is reported, but the transfer goes on with the next record.
            if (flash_.Write(record.address, record.data)) {
                ++stats_.dataRecords;
                stats_.dataBytes += record.data.size();
            } else {
                ++stats_.addressErrors;
                problem = "data outside the flash";
            }
        } else if (tools::IsEndRecord(record.type)) {
            ++stats_.endRecords;
            ++changes_;
            state_ = State::Command;
            Print(kComplete, nowMs);
            PrintExtras(MonitorEvent::Complete, nowMs);
        }
    }
    if (!problem.empty()) {
        Print("Record " + std::to_string(recordNumber_) + " rejected: " + problem, nowMs);
        PrintExtras(MonitorEvent::RecordError, nowMs);
    }
}

std::string BootMonitor::TakeOutput(std::uint64_t nowMs) {
    std::string bytes;
    // Looking at the front alone is enough, since entries are queued in order of due time.
    while (!outbox_.empty() && outbox_.front().dueMs <= nowMs) {
        bytes += outbox_.front().bytes;
        outbox_.pop_front();
    }
    return bytes;
}

std::optional<std::uint64_t> BootMonitor::NextOutputDue() const {
    if (outbox_.empty()) return std::nullopt;
    return outbox_.front().dueMs;
}

}  // namespace sim
