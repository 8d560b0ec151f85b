// Frames image records as the download tool puts them on the line: the two
// tag characters ('S' and a digit), the record's bytes (count, address,
// data, checksum) and 0x0D. The count byte says how many bytes follow, so a
// record is framed by it and the 0x0D must come right after.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

namespace sim {

struct WireRecord {
    int type = 0;                    // the tag's digit
    std::uint32_t address = 0;
    std::vector<std::uint8_t> data;  // between address and checksum
};

enum class WireError {
    Checksum,     // framed and ended by 0x0D, but the sum does not match
    MissingCr,    // the byte after the counted bytes is not 0x0D
    ShortRecord,  // the count leaves no room for address and checksum
    BadType,      // S4: no such record
    Timeout,      // the line went quiet in the middle of a record
};

const char* Describe(WireError error);

using WireEvent = std::variant<WireRecord, WireError>;

class WireDecoder {
public:
    explicit WireDecoder(std::uint32_t gapTimeoutMs) : gapTimeoutMs_(gapTimeoutMs) {}

    // One byte from the line, received at nowMs. A finished record or a
    // failure comes back; after a failure the decoder looks for the next 'S'.
    std::optional<WireEvent> Feed(std::uint8_t byte, std::uint64_t nowMs);

    // The line has been quiet up to nowMs: a half-received record whose last
    // byte is older than the time-out fails.
    std::optional<WireEvent> Expire(std::uint64_t nowMs);

    // When a half-received record will time out, if one is pending.
    std::optional<std::uint64_t> Deadline() const;

    // Forget any half-received record.
    void Restart();

    bool InRecord() const { return state_ != State::Hunt; }
    // Bytes skipped between records while looking for an 'S'.
    std::uint64_t StrayBytes() const { return strayBytes_; }

private:
    enum class State { Hunt, Tag, Count, Body, Cr };

    std::optional<WireEvent> Finish(std::uint8_t byte);

    std::uint32_t gapTimeoutMs_;
    State state_ = State::Hunt;
    int type_ = 0;
    std::vector<std::uint8_t> body_;  // count byte first
    std::size_t expected_ = 0;        // bytes after the count byte
    std::uint64_t lastByteMs_ = 0;
    std::uint64_t strayBytes_ = 0;
};

}  // namespace sim
