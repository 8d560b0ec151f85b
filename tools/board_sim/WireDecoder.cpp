/*
 * Assembles records with a state machine fed one byte at a time. Feed moves it from the tag
 * through the count and the counted bytes to the closing byte, where Finish validates the whole
 * and builds the event. Expire drops a stalled record, whether Feed or the owner's clock calls it.
 * The times passed in must not run backwards, since gaps are unsigned differences.
 */
#include "tools/board_sim/WireDecoder.h"

#include <span>

#include "tools/common/SRecord.h"

namespace sim {

const char* Describe(WireError error) {
    switch (error) {
    case WireError::Checksum: return "bad checksum";
    case WireError::MissingCr: return "no 0x0D after the counted bytes";
    case WireError::ShortRecord: return "byte count too small";
    case WireError::BadType: return "unknown record type";
    case WireError::Timeout: return "line quiet in the middle of a record";
    }
    return "?";
}

void WireDecoder::Restart() {
    state_ = State::Hunt;
    body_.clear();
}

std::optional<std::uint64_t> WireDecoder::Deadline() const {
    if (state_ == State::Hunt) return std::nullopt;
    // With the last byte at 1000 and a time-out of 200 this is 1201, the first moment at which
    // Expire gives up.
    return lastByteMs_ + gapTimeoutMs_ + 1;  // strictly longer than the time-out
}

std::optional<WireEvent> WireDecoder::Expire(std::uint64_t nowMs) {
    if (state_ == State::Hunt || nowMs - lastByteMs_ <= gapTimeoutMs_) return std::nullopt;
    Restart();
    return WireError::Timeout;
}

std::optional<WireEvent> WireDecoder::Feed(std::uint8_t byte, std::uint64_t nowMs) {
    // A byte after a long gap belongs to no record begun before the gap.
    std::optional<WireEvent> expired = Expire(nowMs);
    lastByteMs_ = nowMs;
    // One call returns one event, so the byte that reveals the time-out is handled here as Hunt
    // would handle it.
    if (expired) {
        if (byte == 'S') state_ = State::Tag;
        else ++strayBytes_;
        return expired;
    }
    switch (state_) {
    case State::Hunt:
        if (byte == 'S') state_ = State::Tag;
        else ++strayBytes_;
        return std::nullopt;
    case State::Tag:
        if (byte >= '0' && byte <= '9') {
            type_ = byte - '0';
            state_ = State::Count;
        } else {
            ++strayBytes_;  // the lone 'S'
            // After "SS1" the first 'S' is stray and the second still serves as the tag, so the
            // state stays at Tag.
            if (byte != 'S') {
                ++strayBytes_;
                state_ = State::Hunt;
            }
        }
        return std::nullopt;
    case State::Count:
        // The count stays in front because the checksum covers it.
        body_.assign(1, byte);
        expected_ = byte;
        state_ = expected_ == 0 ? State::Cr : State::Body;
        return std::nullopt;
    case State::Body:
        body_.push_back(byte);
        // The extra one is the count byte itself: a count of 3 is complete at four bytes.
        if (body_.size() == expected_ + 1) state_ = State::Cr;
        return std::nullopt;
    case State::Cr:
        return Finish(byte);
    }
    return std::nullopt;
}

std::optional<WireEvent> WireDecoder::Finish(std::uint8_t byte) {
    state_ = State::Hunt;
    if (byte != 0x0D) {
        // The record was mis-framed; the byte may be the next record's tag.
        if (byte == 'S') state_ = State::Tag;
        return WireError::MissingCr;
    }
    const int addressLength = tools::AddressLength(type_);
    if (addressLength == 0) return WireError::BadType;
    // Has to come before the lines below: it guarantees a checksum byte to read and keeps the data
    // length from wrapping below zero. A two-byte address needs a count of at least 3.
    if (expected_ < static_cast<std::size_t>(addressLength) + 1) return WireError::ShortRecord;
    const std::span<const std::uint8_t> all(body_);
    if (tools::Checksum(all.first(all.size() - 1)) != all.back()) return WireError::Checksum;

    WireRecord record;
    record.type = type_;
    for (int i = 1; i <= addressLength; ++i) record.address = (record.address << 8) | all[i];
    // For a count of 5 and a two-byte address the body holds six bytes, and 6 - 2 - 2 leaves two
    // of data.
    const auto data = all.subspan(1 + addressLength, all.size() - addressLength - 2);
    record.data.assign(data.begin(), data.end());
    return record;
}

}  // namespace sim
