// The image as it goes on the wire, rendered once per transfer: each record
// as its two tag characters, one byte per pair of hex digits and a carriage
// return. Where each record starts is kept, so a byte that did not go out is
// named as the tool has always named it (tag, data or record end), and the
// progress counted as the tool has always counted it (one per tag
// character, two per digit pair, two for the line end) is known for any
// number of bytes sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "download/ImageFile.h"

namespace download {

class WireImage {
public:
    WireImage() = default;
    explicit WireImage(const ImageFile& image);

    const std::vector<std::uint8_t>& Bytes() const { return bytes_; }
    std::size_t Size() const { return bytes_.size(); }
    std::size_t Records() const { return recordStarts_.size(); }

    // The dialog text for the byte at `offset` not going out.
    std::string_view FailureAt(std::size_t offset) const;
    // The progress characters counted once the first `sent` bytes went out.
    std::uint64_t CountedAfter(std::size_t sent) const;

private:
    std::vector<std::uint8_t> bytes_;
    std::vector<std::size_t> recordStarts_;
    // The characters counted before each record.
    std::vector<std::uint64_t> countedBefore_;
};

// Steps the progress as the tool does: once per stepSize + 1 counted
// characters, whatever the number of bytes each send covers.
class ProgressCounter {
public:
    explicit ProgressCounter(std::int32_t stepSize = 0) : every_(static_cast<std::uint64_t>(stepSize) + 1) {}
    // The steps due once `counted` characters in all have been counted.
    std::uint64_t StepsDue(std::uint64_t counted) {
        const std::uint64_t total = counted / every_;
        const std::uint64_t due = total - stepped_;
        stepped_ = total;
        return due;
    }

private:
    std::uint64_t every_;
    std::uint64_t stepped_ = 0;
};

}  // namespace download
