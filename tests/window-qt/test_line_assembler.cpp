// Cutting the byte stream into lines, across deliveries.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "download/LineAssembler.h"

namespace {

using download::LineAssembler;

struct Collector {
    LineAssembler lines;
    std::vector<std::string> got;
    void Feed(const std::string& bytes) {
        lines.Feed(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(),
                   [this](const std::string& line) { got.push_back(line); });
    }
};

struct Case {
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
    std::string partial;
};

TEST(LineAssemblerTest, CutsLinesAtCarriageReturns) {
    const Case cases[] = {
        {{"OK\r\n"}, {"OK"}, ""},
        {{"\r\r"}, {"", ""}, ""},
        {{"\n\r"}, {""}, ""},
        {{"\n"}, {}, ""},
        {{std::string("A\0B\r", 4)}, {"AB"}, ""},
        {{"x\ry"}, {"x"}, "y"},
        {{"O", "K\r"}, {"OK"}, ""},          // carried over, not lost
        {{"ab", "", "c", "\r"}, {"abc"}, ""},  // empty deliveries change nothing
        {{"\xff\x80\x01\r"}, {"\xff\x80\x01"}, ""},
    };
    for (const auto& c : cases) {
        Collector col;
        for (const auto& chunk : c.chunks) col.Feed(chunk);
        EXPECT_EQ(col.got, c.lines) << "first chunk: " << c.chunks.front();
        EXPECT_EQ(col.lines.Partial(), c.partial);
    }
}

TEST(LineAssemblerTest, LineSplitAtEveryPositionArrivesWhole) {
    const std::string text = "U-Boot 2026.01\r\nHit space to enter vmfltot\r\n\r\nOKAY\r";
    const std::vector<std::string> expected = {"U-Boot 2026.01", "Hit space to enter vmfltot", "", "OKAY"};
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
        Collector col;
        col.Feed(text.substr(0, cut));
        col.Feed(text.substr(cut));
        EXPECT_EQ(col.got, expected) << "cut at " << cut;
        EXPECT_EQ(col.lines.Partial(), "");
    }
}

TEST(LineAssemblerTest, PurgeDropsTheTextItsContinuationWasIn) {
    Collector col;
    col.lines.Feed(reinterpret_cast<const std::uint8_t*>("prompt\rtail\rstale"), 17, [&](const std::string& line) {
        col.got.push_back(line);
        if (line == "prompt") col.lines.InputPurged();
    });
    // The rest of the chunk in hand is still handled; its unfinished end is not.
    EXPECT_EQ(col.got, (std::vector<std::string>{"prompt", "tail"}));
    EXPECT_EQ(col.lines.Partial(), "");
    col.Feed("next\r");
    EXPECT_EQ(col.got.back(), "next");

    // A purge between deliveries drops what was being carried.
    col.Feed("half");
    col.lines.InputPurged();
    col.Feed("new\r");
    EXPECT_EQ(col.got.back(), "new");
}

TEST(LineAssemblerTest, EndlessLineIsHandedOnInPiecesWithNothingDropped) {
    std::string noise;
    for (int i = 0; i < 10000; ++i) noise.push_back(static_cast<char>('a' + i % 26));
    Collector col;
    for (std::size_t at = 0; at < noise.size(); at += 300) col.Feed(noise.substr(at, 300));
    ASSERT_EQ(col.got.size(), 2u);
    EXPECT_EQ(col.got[0].size(), LineAssembler::kMaxLineLength);
    EXPECT_EQ(col.got[1].size(), LineAssembler::kMaxLineLength);
    EXPECT_EQ(col.got[0] + col.got[1] + col.lines.Partial(), noise);
    // The bound is the documented 4096 bytes, not whatever the constant says.
    EXPECT_EQ(col.got[0].size(), 4096u);
    EXPECT_EQ(col.lines.Partial().size(), 10000u - 2 * 4096u);

    // A line of exactly the limit, then its carriage return: one line.
    Collector exact;
    exact.Feed(std::string(LineAssembler::kMaxLineLength, 'x'));
    exact.Feed("\r");
    ASSERT_EQ(exact.got.size(), 1u);
    EXPECT_EQ(exact.got[0].size(), LineAssembler::kMaxLineLength);
}

// The bound stated as a number: a line is handed on whole at 4096 bytes,
// when the next byte of text arrives; a carriage return right after the
// 4096th byte ends that same line.
TEST(LineAssemblerTest, BoundIs4096Bytes) {
    const struct {
        std::size_t length;   // bytes of text without a carriage return
        std::vector<std::size_t> lines;  // sizes of the lines handed on
        std::size_t partial;
    } cases[] = {
        {4095, {}, 4095},
        {4096, {}, 4096},
        {4097, {4096}, 1},
        {8192, {4096}, 4096},
        {8193, {4096, 4096}, 1},
    };
    for (const auto& c : cases) {
        Collector col;
        col.Feed(std::string(c.length, 'b'));
        std::vector<std::size_t> sizes;
        for (const auto& line : col.got) sizes.push_back(line.size());
        EXPECT_EQ(sizes, c.lines) << c.length;
        EXPECT_EQ(col.lines.Partial().size(), c.partial) << c.length;
        // Line feeds and zero bytes at the bound change nothing; a carriage
        // return hands on what is carried, and no empty line after it.
        col.Feed(std::string("\n\0\r", 3));
        ASSERT_EQ(col.got.size(), c.lines.size() + 1) << c.length;
        EXPECT_EQ(col.got.back().size(), c.partial) << c.length;
        EXPECT_EQ(col.lines.Partial(), "");
    }
}

// A delivery nested inside the handling of a line (a dialog's event loop)
// walks the outer delivery's rest first, then its own bytes: stream order.
TEST(LineAssemblerTest, NestedDeliveryKeepsStreamOrder) {
    LineAssembler lines;
    std::vector<std::string> got;
    bool nested = false;
    std::function<void(const std::string&)> sink = [&](const std::string& line) {
        got.push_back(line);
        if (line == "A" && !nested) {
            nested = true;
            lines.Feed(reinterpret_cast<const std::uint8_t*>("C\rD"), 3, sink);
        }
    };
    lines.Feed(reinterpret_cast<const std::uint8_t*>("A\rB\rb"), 5, sink);
    EXPECT_EQ(got, (std::vector<std::string>{"A", "B", "bC"}));
    EXPECT_EQ(lines.Partial(), "D");
    lines.Feed(reinterpret_cast<const std::uint8_t*>("E\r"), 2, sink);
    EXPECT_EQ(got.back(), "DE");
}

}  // namespace
