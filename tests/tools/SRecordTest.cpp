// The S-record basics and the sample-image generator: encoded records match
// hand-checked ones, and every generated image decodes back to its data.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <vector>

#include "tools/common/NumberArg.h"
#include "tools/common/SRecord.h"
#include "tools/mkimage/ImageGenerator.h"
#include "tools/mkimage/MkImageOptions.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct EncodeCase {
    int type;
    std::uint32_t address;
    Bytes data;
    const char* expected;
};

// The byte count covers address, data and checksum, and the checksum is the complement of the low
// byte of the sum. For S2 at 0x123456: 07+12+34+56+01+02+03 = A9, whose complement is 56.
TEST(SRecord, EncodesKnownRecords) {
    const EncodeCase cases[] = {
        {0, 0, {'h', 'e', 'l', 'l', 'o', ' ', ' ', ' ', ' ', ' ', 0, 0}, "S00F000068656C6C6F202020202000003C"},
        {1, 0,
         {0x7C, 0x08, 0x02, 0xA6, 0x90, 0x01, 0x00, 0x04, 0x94, 0x21, 0xFF, 0xF0, 0x7C, 0x6C,
          0x1B, 0x78, 0x7C, 0x8C, 0x23, 0x78, 0x3C, 0x60, 0x00, 0x00, 0x38, 0x63, 0x00, 0x00},
         "S11F00007C0802A6900100049421FFF07C6C1B787C8C23783C6000003863000026"},
        {9, 0, {}, "S9030000FC"},
        {2, 0x123456, {1, 2, 3}, "S20712345601020356"},
        {3, 0x89ABCDEF, {0xFF}, "S30689ABCDEFFF0A"},
        {8, 0x010000, {}, "S804010000FA"},
        {7, 0x80000000, {}, "S705800000007A"},
    };
    for (const auto& c : cases) EXPECT_EQ(tools::EncodeRecord(c.type, c.address, c.data), c.expected) << c.expected;
}

TEST(SRecord, AddressLengthsAndEndRecords) {
    // Indexed by record type. Type 4 has no address length, and the same 0 answers for types
    // outside 0 to 9.
    const int lengths[10] = {2, 2, 3, 4, 0, 2, 3, 4, 3, 2};
    for (int type = 0; type < 10; ++type) EXPECT_EQ(tools::AddressLength(type), lengths[type]) << type;
    EXPECT_EQ(tools::AddressLength(-1), 0);
    EXPECT_EQ(tools::AddressLength(10), 0);
    // A data type and its end type add up to 10. A type that carries no data, such as 0, has no
    // end record and gives 0.
    EXPECT_EQ(tools::EndRecordFor(1), 9);
    EXPECT_EQ(tools::EndRecordFor(2), 8);
    EXPECT_EQ(tools::EndRecordFor(3), 7);
    EXPECT_EQ(tools::EndRecordFor(0), 0);
    // The count byte stops at 255 and includes the address and the checksum: 255 - 2 - 1 = 252 for
    // S1, 255 - 4 - 1 = 250 for S3.
    EXPECT_EQ(tools::MaxDataLength(1), 252);
    EXPECT_EQ(tools::MaxDataLength(3), 250);
    EXPECT_EQ(tools::MaxAddress(2), 0xFFFFFFu);
}

// Signs, spaces and trailing letters are refused instead of skipped. The long number in the first
// table is 2^64, one past the largest 64-bit value.
TEST(NumberArg, AcceptsDecimalHexAndSizesOnly) {
    const std::pair<const char*, std::optional<std::uint64_t>> plain[] = {
        {"0", 0}, {"1024", 1024}, {"0x1F", 31}, {"0XfF", 255}, {"", std::nullopt}, {"0x", std::nullopt},
        {"-1", std::nullopt}, {"+1", std::nullopt}, {"12a", std::nullopt}, {" 1", std::nullopt},
        {"1K", std::nullopt}, {"18446744073709551616", std::nullopt},
    };
    for (const auto& [text, value] : plain) EXPECT_EQ(tools::ParseNumber(text), value) << text;
    // Suffixes count only when the second argument allows them, which is why "1K" fails in the
    // table above. 17592186044416 is 2^44 and fits by itself, but times 2^20 it is 2^64, so the
    // product must be checked for overflow as well.
    const std::pair<const char*, std::optional<std::uint64_t>> sized[] = {
        {"1K", 1024}, {"1k", 1024}, {"1M", 1048576}, {"0x10K", 16384}, {"K", std::nullopt},
        {"17592186044416M", std::nullopt},
    };
    for (const auto& [text, value] : sized) EXPECT_EQ(tools::ParseNumber(text, true), value) << text;
}

// Decodes an image file the way a loader would, checking every record.
struct Decoded {
    std::map<std::uint32_t, std::uint8_t> bytes;
    std::vector<std::string> tags;
    std::uint32_t endAddress = 0;
    // Stays true only while each line ends in CR LF; one bare LF clears it for the whole image.
    bool crlf = true;
};

// Walks the text line by line and reports bad records through EXPECT, because gtest's ASSERT
// macros work only in functions returning void. After such a failure it carries on, so one broken
// record may cause several messages.
Decoded DecodeImage(const std::string& text) {
    Decoded out;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        EXPECT_NE(end, std::string::npos) << "every line ends";
        // The failed check above does not stop the function. Without this break, end + 1 would
        // wrap to 0 and the loop would start over for ever.
        if (end == std::string::npos) break;
        std::string line = text.substr(start, end - start);
        // Moved on before the record is looked at, so that the continue further down cannot read
        // the same line again.
        start = end + 1;
        if (line.empty() || line.back() != '\r') out.crlf = false;
        else line.pop_back();
        EXPECT_EQ(line.find_first_not_of("S0123456789ABCDEF"), std::string::npos) << "upper-case hex: " << line;
        Bytes bytes;
        // Starts behind the "S" and the type digit, then turns each pair of hex digits into a
        // byte. bytes[0] is therefore the count and the last byte the checksum.
        for (std::size_t i = 2; i + 1 < line.size(); i += 2) bytes.push_back(std::stoi(line.substr(i, 2), nullptr, 16));
        const int type = line[1] - '0';
        out.tags.push_back(line.substr(0, 2));
        EXPECT_EQ(bytes.at(0), bytes.size() - 1) << line;
        unsigned sum = 0;
        for (std::uint8_t b : bytes) sum += b;
        // The checksum is part of the sum here, and a number plus its complement gives FF: for
        // S9030000FC, 03 + 00 + 00 + FC = FF.
        EXPECT_EQ(sum & 0xFF, 0xFFu) << "checksum of " << line;
        const int addressLength = tools::AddressLength(type);
        std::uint32_t address = 0;
        // The address follows the count, highest byte first: 01 00 00 becomes 0x010000.
        for (int i = 1; i <= addressLength; ++i) address = address << 8 | bytes[i];
        if (tools::IsEndRecord(type)) out.endAddress = address;
        if (!tools::IsDataRecord(type)) continue;
        // Data begins after the count and the address and stops one byte short of the end, which
        // is the checksum. emplace() refuses an address already present, so overlapping records
        // show up as a failure.
        for (std::size_t i = 1 + addressLength; i + 1 < bytes.size(); ++i)
            EXPECT_TRUE(out.bytes.emplace(address++, bytes[i]).second) << "no address written twice";
    }
    return out;
}

TEST(ImageGenerator, EveryImageDecodesToItsData) {
    struct Case {
        std::uint64_t size;
        int recordBytes, type;
        std::uint32_t base;
        bool crlf;
    };
    // Covers a size that divides evenly, a remainder, no data, a single byte, the longest S1 and
    // S3 records, a full 64 KiB and an image whose last byte lies exactly at 0xFFFFFF.
    const Case cases[] = {
        {1024, 32, 1, 0x0000, true},   {1000, 32, 1, 0x1000, true}, {0, 16, 1, 0, true},
        {1, 1, 2, 0x20000, false},     {4096, 250, 3, 0x80000000, true},
        {65536, 252, 1, 0, true},      {777, 251, 2, 0xFFFFFF - 776, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "S" << c.type << " size " << c.size << " base " << c.base);
        tools::ImageRecipe recipe;
        recipe.size = c.size;
        recipe.recordBytes = c.recordBytes;
        recipe.type = c.type;
        recipe.base = c.base;
        recipe.crlf = c.crlf;
        ASSERT_FALSE(tools::CheckRecipe(recipe).has_value());
        const tools::Image image = tools::GenerateImage(recipe);
        ASSERT_EQ(image.data.size(), c.size);

        const Decoded decoded = DecodeImage(image.text);
        EXPECT_EQ(decoded.crlf, c.crlf);
        // Rounds up, so a short last record counts: (1000 + 31) / 32 = 32. For size 0 it gives 0,
        // and the image holds just its end record.
        const std::size_t records = (c.size + c.recordBytes - 1) / c.recordBytes;
        EXPECT_EQ(image.dataRecords, records);
        // One more than the data records, for the end record; these recipes set no header. It is
        // an ASSERT because the loop below indexes the tags.
        ASSERT_EQ(decoded.tags.size(), records + 1);
        const std::string dataTag = "S" + std::to_string(c.type);
        for (std::size_t i = 0; i < records; ++i) EXPECT_EQ(decoded.tags[i], dataTag);
        EXPECT_EQ(decoded.tags.back(), "S" + std::to_string(10 - c.type));
        EXPECT_EQ(decoded.endAddress, c.base);
        ASSERT_EQ(decoded.bytes.size(), c.size);
        std::uint32_t address = c.base;
        // Stops at the first wrong byte instead of reporting thousands of them.
        for (std::uint8_t expected : image.data) ASSERT_EQ(decoded.bytes.at(address++), expected);
    }
}

TEST(ImageGenerator, SeedDecidesTheDataAndHeaderComesFirst) {
    tools::ImageRecipe recipe;
    recipe.size = 256;
    const Bytes first = tools::GenerateImage(recipe).data;
    EXPECT_EQ(tools::GenerateImage(recipe).data, first);
    recipe.seed = 2;
    EXPECT_NE(tools::GenerateImage(recipe).data, first);
    // 256 evenly random bytes hold about 162 different values on average, so 100 leaves a wide
    // margin while still catching constant or slowly varying data.
    EXPECT_GT(std::set<std::uint8_t>(first.begin(), first.end()).size(), 100u) << "data looks random";

    recipe.header = "os";
    const std::string text = tools::GenerateImage(recipe).text;
    // "os" is 6F 73, and the count 05 covers two address bytes, two characters and the checksum:
    // 05 + 6F + 73 = E7, complement 18.
    EXPECT_EQ(text.substr(0, text.find('\n') + 1), "S00500006F7318\r\n");
}

TEST(ImageGenerator, RefusesRecipesThatDoNotFit) {
    auto recipe = [](std::uint64_t size, int recordBytes, int type, std::uint32_t base) {
        tools::ImageRecipe s;
        s.size = size;
        s.recordBytes = recordBytes;
        s.type = type;
        s.base = base;
        return s;
    };
    // Each recipe breaks one limit: a type that is not 1 to 3, a record length of 0 or above the
    // type's maximum, or data past the last address. 16 bytes from 0xFFF8 would end at 0x10007,
    // beyond what S1 can address.
    const tools::ImageRecipe bad[] = {
        recipe(16, 16, 4, 0),          recipe(16, 16, 0, 0),       recipe(16, 0, 1, 0),
        recipe(16, 253, 1, 0),         recipe(16, 251, 3, 0),      recipe(65537, 16, 1, 0),
        recipe(16, 16, 1, 0xFFF8),     recipe(16, 16, 2, 0x1000000), recipe(tools::kMaxImageSize + 1, 16, 3, 0),
    };
    for (const auto& s : bad) EXPECT_TRUE(tools::CheckRecipe(s).has_value()) << s.size << " S" << s.type << " " << s.base;
    // These touch the limits without passing them. 16 bytes from 0xFFFFFFF0 end at 0xFFFFFFFF;
    // base plus size is 2^32 there, which would wrap to 0 in 32 bits.
    const tools::ImageRecipe good[] = {recipe(65536, 16, 1, 0), recipe(16, 16, 1, 0xFFF0), recipe(16, 250, 3, 0xFFFFFFF0),
                                     recipe(0, 1, 2, 0xFFFFFF)};
    for (const auto& s : good)
        EXPECT_FALSE(tools::CheckRecipe(s).has_value()) << s.size << " S" << s.type << " " << s.base;
}

TEST(MkImageOptions, ParsesTheCommandLine) {
    const auto parsed = tools::ParseMkImageOptions(
        {"--size", "1M", "--record-bytes", "64", "--type", "3", "--base", "0x10000", "--seed", "7", "--out",
         "os.hex.tmp", "--lf", "--data-out", "data.bin", "--header", "demo"});
    ASSERT_TRUE(std::holds_alternative<tools::MkImageOptions>(parsed)) << std::get<std::string>(parsed);
    const auto& o = std::get<tools::MkImageOptions>(parsed);
    EXPECT_EQ(o.recipe.size, 1048576u);
    EXPECT_EQ(o.recipe.recordBytes, 64);
    EXPECT_EQ(o.recipe.type, 3);
    EXPECT_EQ(o.recipe.base, 0x10000u);
    EXPECT_EQ(o.recipe.seed, 7u);
    EXPECT_FALSE(o.recipe.crlf);
    EXPECT_EQ(o.recipe.header, "demo");
    EXPECT_EQ(o.out, "os.hex.tmp");
    EXPECT_EQ(o.dataOut, "data.bin");

    // Parsing includes the check that the recipe fits: the row with 1M is well formed and still
    // refused.
    const std::vector<std::vector<std::string>> wrong = {
        {},                                      // no --out
        {"--out"},                               // value missing
        {"--out", "f", "--type", "x"},           // not a number
        {"--out", "f", "--size", "1M"},          // 1 MiB does not fit S1 addresses
        {"--out", "f", "--bogus", "1"},
    };
    for (const auto& args : wrong) EXPECT_TRUE(std::holds_alternative<std::string>(tools::ParseMkImageOptions(args)));
}

// Numbers as the tools write them, whatever CLI11 would make of them
// (it reads a leading 0 as octal).
TEST(MkImageOptions, NumbersAreDecimalOrHex) {
    const auto parsed =
        tools::ParseMkImageOptions({"--out", "f", "--base", "010", "--seed", "0x10", "--size", "2K", "--type", "2"});
    ASSERT_TRUE(std::holds_alternative<tools::MkImageOptions>(parsed)) << std::get<std::string>(parsed);
    const auto& o = std::get<tools::MkImageOptions>(parsed);
    // Read as octal, "010" would be 8.
    EXPECT_EQ(o.recipe.base, 10u);
    EXPECT_EQ(o.recipe.seed, 16u);
    EXPECT_EQ(o.recipe.size, 2048u);
    EXPECT_EQ(o.recipe.type, 2);
    // 2^32, one past the largest seed. The message is compared word for word, so rewording it
    // means changing this test too.
    const auto refused = tools::ParseMkImageOptions({"--out", "f", "--seed", "4294967296"});
    ASSERT_TRUE(std::holds_alternative<std::string>(refused));
    EXPECT_EQ(std::get<std::string>(refused), "--seed takes a number from 0 to 4294967295, not '4294967296'");
}

}  // namespace
