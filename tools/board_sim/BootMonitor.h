// The target board's boot monitor, as the download tool meets it: fed the
// bytes that arrive on the line, it answers with the bytes the board prints.
// No I/O here: time comes in with every call, output is collected and handed
// out once its reply delay has passed.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/board_sim/Flash.h"
#include "tools/board_sim/WireDecoder.h"

namespace sim {

// Points of the dialogue after which extra lines can be printed.
enum class MonitorEvent { Reset, Started, Okay, Now, Complete, RecordError, EraseFailed, ErrorAddress };

std::optional<MonitorEvent> ParseMonitorEvent(std::string_view name);
extern const char* const kMonitorEventNames;  // for usage texts

struct MonitorOptions {
    int eraseFailures = 0;          // the first N erases of the run fail
    bool errorAddress = false;      // the first good erase reports an error at an address
    bool silent = false;            // never print anything
    std::uint32_t replyDelayMs = 50;
    std::uint32_t recordTimeoutMs = 2000;
    std::vector<std::pair<MonitorEvent, std::string>> extraLines;
};

struct MonitorStats {
    std::uint64_t receivedBytes = 0;
    std::uint64_t records = 0;       // framed with a good checksum, any type
    std::uint64_t dataRecords = 0;   // of those, S1/S2/S3 written to flash
    std::uint64_t dataBytes = 0;
    std::uint64_t checksumErrors = 0;
    std::uint64_t framingErrors = 0; // missing 0x0D, short count, S4, time-out
    std::uint64_t addressErrors = 0; // data past the address space or the flash cap
    std::uint64_t resets = 0;
    std::uint64_t erases = 0;
    std::uint64_t eraseFailures = 0;
    std::uint64_t endRecords = 0;
};

class BootMonitor {
public:
    enum class State { Halted, AwaitSpace, Command, Receive };

    explicit BootMonitor(MonitorOptions options);

    void Reset(std::uint64_t nowMs);
    void Receive(std::span<const std::uint8_t> bytes, std::uint64_t nowMs) { Receive(bytes, nowMs, nowMs); }
    // Nothing has arrived up to nowMs; a half-received record may time out.
    void Idle(std::uint64_t nowMs) { Idle(nowMs, nowMs); }
    // The same, with a record's time-out judged on a clock of its own
    // (lineMs): the time the line was seen empty (ListeningClock).
    void Receive(std::span<const std::uint8_t> bytes, std::uint64_t nowMs, std::uint64_t lineMs);
    void Idle(std::uint64_t nowMs, std::uint64_t lineMs);
    // Print a line now (after whatever is already waiting to go out).
    void Say(std::string_view text, std::uint64_t nowMs);

    // Bytes whose time has come, in order.
    std::string TakeOutput(std::uint64_t nowMs);
    std::optional<std::uint64_t> NextOutputDue() const;
    // On the clock that lineMs keeps.
    std::optional<std::uint64_t> RecordDeadline() const { return decoder_.Deadline(); }

    State state() const { return state_; }
    const MonitorStats& stats() const { return stats_; }
    // Bytes taken in the receive state since the last 'L' (the image so far,
    // or all of the last one once it ended); 0 again after a reset.
    std::uint64_t transferBytes() const { return transferBytes_; }
    std::uint64_t strayBytes() const { return decoder_.StrayBytes(); }
    const Flash& flash() const { return flash_; }
    // Goes up on every reset, erase and finished transfer: a cue to save.
    std::uint64_t changes() const { return changes_; }

private:
    void Command(std::uint8_t byte, std::uint64_t nowMs);
    void Erase(std::uint64_t nowMs);
    void Handle(const WireEvent& event, std::uint64_t nowMs);
    void Print(std::string_view line, std::uint64_t nowMs);
    void PrintExtras(MonitorEvent event, std::uint64_t nowMs);

    struct Pending {
        std::uint64_t dueMs;
        std::string bytes;
    };

    MonitorOptions options_;
    State state_ = State::Halted;
    WireDecoder decoder_;
    Flash flash_;
    MonitorStats stats_;
    int eraseFailuresLeft_;
    bool errorAddressLeft_;
    std::uint64_t recordNumber_ = 0;  // within the current transfer
    std::uint64_t transferBytes_ = 0;
    std::uint64_t changes_ = 0;
    std::deque<Pending> outbox_;
};

}  // namespace sim
