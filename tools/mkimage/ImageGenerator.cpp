/*
 * Turns a recipe into S-record text together with the raw bytes that text encodes. CheckRecipe
 * reports the first rule a recipe breaks, and GenerateImage relies on those limits without testing
 * them again. The data is drawn first, then encoded as an optional S0 record, the data records in
 * rising address order and one end record.
 */
#include "tools/mkimage/ImageGenerator.h"

#include <algorithm>
#include <random>
#include <span>

#include "tools/common/SRecord.h"

namespace tools {

std::optional<std::string> CheckRecipe(const ImageRecipe& recipe) {
    // The type comes first because the length and address limits below are looked up by it.
    if (!IsDataRecord(recipe.type)) return "the record type must be 1, 2 or 3";
    if (recipe.size > kMaxImageSize) return "a sample image holds at most 256 MiB";
    if (recipe.recordBytes < 1 || recipe.recordBytes > MaxDataLength(recipe.type))
        return std::string("S").append(std::to_string(recipe.type)) + " records carry 1 to " + std::to_string(MaxDataLength(recipe.type)) +
               " data bytes";
    const std::uint64_t limit = MaxAddress(recipe.type);
    if (recipe.base > limit) return "the base address does not fit an S" + std::to_string(recipe.type) + " record";
    // Compares the last offset with the room above the base, so no sum can wrap. An S1 base of
    // 0xFFF0 leaves 15: size 16 passes, 17 is refused. Size 0 is excluded first, since size - 1
    // would wrap.
    if (recipe.size > 0 && recipe.size - 1 > limit - recipe.base)
        return "the data passes the highest S" + std::to_string(recipe.type) + " address";
    if (recipe.header.size() > static_cast<std::size_t>(MaxDataLength(0))) return "the header text is too long";
    return std::nullopt;
}

namespace {

// std::mt19937's output sequence is fixed by the standard, so images are the
// same on every platform; distributions are not, hence the raw bytes.
std::vector<std::uint8_t> RandomBytes(std::uint64_t size, std::uint32_t seed) {
    std::mt19937 engine(seed);
    std::vector<std::uint8_t> data(size);
    // Each word yields four bytes, lowest first. A size of 6 draws two words and drops the upper
    // half of the second.
    for (std::uint64_t i = 0; i < size; i += 4) {
        const std::uint32_t word = engine();
        for (std::uint64_t k = 0; k < 4 && i + k < size; ++k) data[i + k] = static_cast<std::uint8_t>(word >> (8 * k));
    }
    return data;
}

}  // namespace

Image GenerateImage(const ImageRecipe& recipe) {
    Image image;
    image.data = RandomBytes(recipe.size, recipe.seed);
    const std::string lineEnd = recipe.crlf ? "\r\n" : "\n";
    auto add = [&](const std::string& record) { image.text += record + lineEnd; };

    if (!recipe.header.empty()) {
        const auto* text = reinterpret_cast<const std::uint8_t*>(recipe.header.data());
        add(EncodeRecord(0, 0, std::span(text, recipe.header.size())));
    }
    const std::span<const std::uint8_t> all(image.data);
    // A record length of at least 1 is what ends this loop. 100 bytes at 32 per record give 32,
    // 32, 32 and 4.
    for (std::uint64_t offset = 0; offset < all.size(); offset += recipe.recordBytes) {
        const std::size_t length = std::min<std::uint64_t>(recipe.recordBytes, all.size() - offset);
        add(EncodeRecord(recipe.type, static_cast<std::uint32_t>(recipe.base + offset), all.subspan(offset, length)));
        ++image.dataRecords;
    }
    // Written even for a size of 0, with the base as its address.
    add(EncodeRecord(EndRecordFor(recipe.type), recipe.base, {}));
    return image;
}

}  // namespace tools
