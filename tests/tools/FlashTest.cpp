// The simulated flash: sparse writes, the image with its gaps, the limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "tools/board_sim/Flash.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(Flash, ImageRunsFromLowestToHighestWithGapsErased) {
    sim::Flash flash;
    EXPECT_TRUE(flash.Empty());
    EXPECT_TRUE(flash.Image().empty());
    // Across a page boundary, and a second run further up with a gap.
    const std::uint32_t first = sim::Flash::kPageSize - 2;
    ASSERT_TRUE(flash.Write(first, Bytes{1, 2, 3, 4}));
    ASSERT_TRUE(flash.Write(first + 10, Bytes{9}));
    ASSERT_TRUE(flash.Write(first + 1, Bytes{7}));  // overwrite
    EXPECT_EQ(flash.Lowest(), first);
    // Both ends count: offsets 0 to 10 from the lowest byte make 11, and offsets 4 to 9 were never
    // written.
    EXPECT_EQ(flash.SpanBytes(), 11u);
    EXPECT_EQ(flash.Image(), (Bytes{1, 7, 3, 4, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 9}));
    EXPECT_EQ(flash.At(first + 2), 3);
    EXPECT_EQ(flash.At(0), 0xFF);

    flash.Erase();
    EXPECT_TRUE(flash.Empty());
    EXPECT_EQ(flash.SpanBytes(), 0u);
    EXPECT_EQ(flash.At(first), 0xFF);
}

TEST(Flash, WholePagesBetweenRunsReadErased) {
    sim::Flash flash;
    ASSERT_TRUE(flash.Write(0x10, Bytes{0xAA}));
    ASSERT_TRUE(flash.Write(3 * sim::Flash::kPageSize + 5, Bytes{0xBB}));
    const Bytes image = flash.Image();
    ASSERT_EQ(image.size(), 3 * sim::Flash::kPageSize + 5 - 0x10 + 1);
    EXPECT_EQ(image.front(), 0xAA);
    EXPECT_EQ(image.back(), 0xBB);
    // Just the two end bytes were written and neither is 0xFF, so the rest of the image must be
    // filler.
    EXPECT_EQ(std::count(image.begin(), image.end(), 0xFF), static_cast<std::ptrdiff_t>(image.size() - 2));
}

TEST(Flash, RefusesWritesPastTheAddressSpaceOrTheCap) {
    sim::Flash flash(2 * sim::Flash::kPageSize);
    // The top address alone takes one of the two pages. A second byte there would land on
    // 0x100000000, past the last 32-bit address.
    EXPECT_TRUE(flash.Write(0xFFFFFFFF, Bytes{1}));
    EXPECT_FALSE(flash.Write(0xFFFFFFFF, Bytes{1, 2}));
    // The address has to arrive wider than 32 bits: cut to 32 it would become 0 and be accepted.
    EXPECT_FALSE(flash.Write(0x100000000ull, Bytes{1}));
    EXPECT_TRUE(flash.Write(0, Bytes{1}));
    EXPECT_FALSE(flash.Write(0x8000, Bytes{1})) << "a third page passes the cap";
    EXPECT_EQ(flash.At(0x8000), 0xFF);
    // From 0 to 0xFFFFFFFF is 2^32 bytes, one more than 32 bits can hold. Image() is not called
    // here, as it would need 4 GiB.
    EXPECT_EQ(flash.SpanBytes(), 0x100000000ull);
}

}  // namespace
