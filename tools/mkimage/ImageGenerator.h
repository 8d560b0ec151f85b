// Builds a sample S-record image: pseudo-random data of a chosen size, cut
// into records of a chosen length, closed by the matching end record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tools {

struct ImageRecipe {
    std::uint64_t size = 1024;      // data bytes
    int recordBytes = 32;           // data bytes per record
    int type = 1;                   // 1, 2 or 3
    std::uint32_t base = 0;         // address of the first data byte
    std::uint32_t seed = 1;
    std::string header;             // an S0 record with this text when not empty
    bool crlf = true;               // CR LF line ends, else LF
};

struct Image {
    std::string text;                 // the records, each with its line end
    std::vector<std::uint8_t> data;   // the data bytes in address order
    std::size_t dataRecords = 0;
};

// Samples are built in memory; more than this is refused.
constexpr std::uint64_t kMaxImageSize = 256ull * 1024 * 1024;

// Why a recipe cannot be built, or nothing when it can.
std::optional<std::string> CheckRecipe(const ImageRecipe& recipe);

// The same recipe always gives the same image. The recipe must pass CheckRecipe.
Image GenerateImage(const ImageRecipe& recipe);

}  // namespace tools
