// The progress line both command-line programs draw: its text, its pace on
// a terminal and in a log, with the time passed in.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "console/ProgressMeter.h"

namespace {

using console::ProgressMeter;

TEST(ProgressMeter, APlainLogGetsOneLinePerTenth) {
    ProgressMeter meter(ProgressMeter::Mode::Plain, "orba-flash: ");
    std::string log = meter.Start(1000, 0);
    for (std::uint64_t sent = 1; sent <= 1000; ++sent) log += meter.Update(sent, sent);
    log += meter.Finish(1000, 1000);
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 11);
    EXPECT_EQ(log.find('\r'), std::string::npos);
    EXPECT_NE(log.find("orba-flash:  50%  500/1000 bytes  1.0 KiB/s  0:00 left\n"), std::string::npos) << log;
    EXPECT_NE(log.find("orba-flash: 100%  1000/1000 bytes"), std::string::npos);
}

TEST(ProgressMeter, ATerminalLineIsRedrawnAtMostEveryTenthOfASecond) {
    ProgressMeter meter(ProgressMeter::Mode::Terminal, "orba-flash: ");
    std::string screen = meter.Start(2048, 0);
    int draws = 1;
    for (std::uint64_t sent = 1; sent < 2048; ++sent) {
        const std::string text = meter.Update(sent, sent / 4);  // 4 bytes a millisecond
        if (!text.empty()) {
            ++draws;
            EXPECT_EQ(text.front(), '\r');
            EXPECT_EQ(text.find('\n'), std::string::npos);
        }
        screen += text;
    }
    EXPECT_EQ(draws, 1 + 511 / 100) << "one at the start, then every 100 ms";
    EXPECT_EQ(meter.Clear(), "\r\x1b[K") << "before other text, the line goes";
    EXPECT_EQ(meter.Clear(), "") << "and only once";
    const std::string last = meter.Finish(2048, 512);
    EXPECT_EQ(last, "\rorba-flash: 100%  2048/2048 bytes  3.9 KiB/s  0:00 left\x1b[K\n");
}

// No speed before time has passed; the bar fills by twentieths, an empty
// image is whole.
TEST(ProgressMeter, DescribesTheNumbersAfterTheBarWhereAsked) {
    const struct {
        std::uint64_t sent, total, elapsedMs;
        bool bar;
        const char* text;
    } rows[] = {
        {0, 500, 0, false, "  0%  0/500 bytes"},
        {0, 0, 0, false, "100%  0/0 bytes"},
        {5760, 57600, 1000, false, " 10%  5760/57600 bytes  5.6 KiB/s  0:09 left"},
        {0, 200, 0, true, "[--------------------]   0%  0/200 bytes"},
        {19, 200, 0, true, "[#-------------------]   9%  19/200 bytes"},
        {100, 200, 1000, true, "[##########----------]  50%  100/200 bytes  0.1 KiB/s  0:01 left"},
        {0, 0, 0, true, "[####################] 100%  0/0 bytes"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(ProgressMeter::Describe(r.sent, r.total, r.elapsedMs, r.bar), r.text) << r.sent << "/" << r.total;
}

// A caller that draws the line itself (orba-term's writer) is given the
// text alone, at the same pace; a new transfer is drawn at once.
TEST(ProgressMeter, ACallerThatDrawsTheLineGetsItsTextWhenDue) {
    ProgressMeter meter(ProgressMeter::Mode::Terminal, "[orba] ", true);
    EXPECT_FALSE(meter.Due(1, 0)) << "no transfer yet";
    meter.Begin(100, 0);
    EXPECT_EQ(meter.Due(1, 0), "[--------------------]   1%  1/100 bytes");
    EXPECT_FALSE(meter.Due(2, 99));
    EXPECT_TRUE(meter.Due(3, 100));
    EXPECT_EQ(meter.Due(100, 101).value_or(""), "[####################] 100%  100/100 bytes  1.0 KiB/s  0:00 left")
        << "the end is always shown";
    meter.Begin(50, 0);
    EXPECT_TRUE(meter.Due(1, 1)) << "the next transfer's first byte";
}

}  // namespace
