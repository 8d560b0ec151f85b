/*
 * Turns a checked image's records into one flat run of wire bytes and answers questions about any
 * position in it. The constructor fills two tables in step with the bytes, one entry per record:
 * where it starts and what was counted before it. The two lookups binary-search the starts, so
 * neither walks the image again.
 */
#include "download/WireImage.h"

#include <algorithm>

#include "download/ImageTransfer.h"

namespace download {
namespace {

constexpr std::uint8_t kRecordEnd = 0x0D;

}  // namespace

WireImage::WireImage(const ImageFile& image) {
    recordStarts_.reserve(image.records.size());
    countedBefore_.reserve(image.records.size());
    std::uint64_t counted = 0;
    for (const std::string& record : image.records) {
        recordStarts_.push_back(bytes_.size());
        countedBefore_.push_back(counted);
        bytes_.push_back(static_cast<std::uint8_t>(record[0]));
        bytes_.push_back(static_cast<std::uint8_t>(record[1]));
        // A checked record has an even number of digits after its tag.
        for (std::size_t i = 2; i + 1 < record.size(); i += 2)
            bytes_.push_back(static_cast<std::uint8_t>(HexPairToByte(record[i], record[i + 1]) & 0xFF));
        bytes_.push_back(kRecordEnd);
        // Tags count 1 each, pairs and the line end 2 each. With three pairs, wire is 6 and the
        // count 2 + 6 + 2 = 10 = 2 * 6 - 2.
        const std::size_t wire = bytes_.size() - recordStarts_.back();
        counted += 2 * wire - 2;
    }
}

// Needs at least one record and an offset below Size(): the first start is 0, so a start at or
// before the offset then exists.
std::string_view WireImage::FailureAt(std::size_t offset) const {
    const auto next = std::upper_bound(recordStarts_.begin(), recordStarts_.end(), offset);
    const std::size_t start = *(next - 1);
    const std::size_t end = next == recordStarts_.end() ? bytes_.size() : *next;
    const std::size_t at = offset - start;
    if (at < 2) return kTagError;
    if (offset + 1 == end) return kRecordEndError;
    return kDataError;
}

std::uint64_t WireImage::CountedAfter(std::size_t sent) const {
    if (sent == 0) return 0;
    const std::size_t last = sent - 1;
    const std::size_t record =
        static_cast<std::size_t>(std::upper_bound(recordStarts_.begin(), recordStarts_.end(), last) -
                                 recordStarts_.begin()) - 1;
    const std::size_t at = last - recordStarts_[record];
    // A tag character counts one; a digit pair and the line end count two.
    return countedBefore_[record] + (at < 2 ? at + 1 : 2 * at);
}

}  // namespace download
