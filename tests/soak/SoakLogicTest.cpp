// The soak's judging: a capture that lost, doubled, tore or reordered a line
// is caught, and the verdict catches growth, a leaked descriptor and every
// kind of loss while letting warm-up and allocator noise pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "tests/soak/CaptureCheck.h"
#include "tests/soak/Schedule.h"
#include "tests/soak/Verdict.h"

namespace {

using namespace soak;

const std::vector<std::string> kSaid = {"flood 1 line a", "flood 1 line bb", "flood 1 line ccc"};

struct CaptureCase {
    const char* name;
    std::string file;
    std::size_t captured, missing, extra;
    bool whole;
};

TEST(CaptureCheckTest, FindsEveryWayALineCanGoWrong) {
    // The counts follow from how lines are split. "two glued" makes one unknown line, so 1 extra
    // and 2 missing, with only the last line captured. "LF only" has no CR LF at all, so the file
    // is a single torn line: 1 extra, 3 missing. "reordered" has clean counts and fails on order
    // alone.
    const CaptureCase cases[] = {
        {"whole", "flood 1 line a\r\nflood 1 line bb\r\nflood 1 line ccc\r\n", 3, 0, 0, true},
        {"one lost", "flood 1 line a\r\nflood 1 line ccc\r\n", 2, 1, 0, false},
        {"one doubled", "flood 1 line a\r\nflood 1 line a\r\nflood 1 line bb\r\nflood 1 line ccc\r\n", 3, 0, 1, false},
        {"reordered", "flood 1 line bb\r\nflood 1 line a\r\nflood 1 line ccc\r\n", 3, 0, 0, false},
        {"two glued", "flood 1 line aflood 1 line bb\r\nflood 1 line ccc\r\n", 1, 2, 1, false},
        {"last unended", "flood 1 line a\r\nflood 1 line bb\r\nflood 1 line ccc", 2, 1, 1, false},
        {"LF only", "flood 1 line a\nflood 1 line bb\nflood 1 line ccc\n", 0, 3, 1, false},
        {"empty", "", 0, 3, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CaptureCheck check = CheckCapture(kSaid, c.file);
        EXPECT_EQ(check.captured, c.captured);
        EXPECT_EQ(check.missing, c.missing);
        EXPECT_EQ(check.extra, c.extra);
        EXPECT_EQ(check.whole(), c.whole);
        // A problem text must be there exactly when the capture is not whole, so a failed flood
        // can name an example.
        EXPECT_EQ(check.firstProblem.empty(), c.whole) << check.firstProblem;
    }
}

// A sample with a healthy tally, 3 downloads and 4000 lines flooded and captured, so that a case
// has to break only the one thing it is about.
Sample At(double minutes, long long rssKiB, int fds, int threads = 5) {
    Sample sample{minutes, rssKiB, fds, threads, {}};
    sample.tally.downloadsOk = 3;
    sample.tally.linesFlooded = sample.tally.linesCaptured = 4000;
    return sample;
}

struct VerdictCase {
    const char* name;
    std::function<void(std::vector<Sample>&)> change;
    const char* problem;  // a part of the one problem expected, or null for a clean run
};

TEST(VerdictTest, FlatRunsPassAndEachFaultIsNamed) {
    // Each case alters the five samples built below. s[2], at minute 2, is the first one past the
    // default warm-up and so the baseline the last sample is held against: 46000 + 4096 KiB
    // passes, 4097 more does not.
    const VerdictCase cases[] = {
        {"flat", [](auto&) {}, nullptr},
        {"warm-up growth is not counted", [](auto& s) { s[0].rssKiB = 20000; s[1].rssKiB = 45000; }, nullptr},
        {"noise within the slack", [](auto& s) { s.back().rssKiB = s[2].rssKiB + 4096; }, nullptr},
        {"growth beyond the slack", [](auto& s) { s.back().rssKiB = s[2].rssKiB + 4097; }, "RSS grew by 4097 KiB"},
        {"a descriptor left open", [](auto& s) { s.back().fds += 1; }, "open file descriptors"},
        {"a descriptor closed too many", [](auto& s) { s.back().fds -= 1; }, "open file descriptors"},
        {"descriptors let go of in the warm-up", [](auto& s) { s[0].fds += 2; s[1].fds += 2; }, nullptr},
        {"a thread left behind", [](auto& s) { s.back().threads += 1; }, "threads at the end"},
        {"a failed download", [](auto& s) { s.back().tally.downloadsFailed = 1; }, "download(s) failed"},
        {"no download at all", [](auto& s) { s.back().tally.downloadsOk = 0; }, "no download"},
        {"a lost line", [](auto& s) { s.back().tally.linesCaptured -= 1; }, "1 of 4000 flooded lines"},
        {"no flood at all", [](auto& s) { s.back().tally.linesFlooded = s.back().tally.linesCaptured = 0; },
         "no lines"},
        {"another phase failed", [](auto& s) { s.back().tally.otherFailures = 2; }, "2 other phase(s)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Unaltered, these must pass: memory grows by 1000 KiB after the warm-up, and the 14
        // descriptors at minute 3 do not matter since the last sample is back at 12.
        std::vector<Sample> samples = {At(0, 40000, 12), At(1, 44000, 13), At(2, 46000, 12), At(3, 46500, 14),
                                       At(4, 47000, 12)};
        c.change(samples);
        const auto problems = Judge(samples, Limits{});
        if (!c.problem) {
            // gtest evaluates the streamed text only when the check fails, so front() is not
            // called on an empty list.
            EXPECT_TRUE(problems.empty()) << problems.front();
            continue;
        }
        // Exactly one, so a fault may not set off a second complaint. It is an ASSERT because
        // front() below needs an element.
        ASSERT_EQ(problems.size(), 1u);
        EXPECT_NE(problems.front().find(c.problem), std::string::npos) << problems.front();
    }
}

TEST(VerdictTest, TheWarmUpEndsAtTheFirstSampleAfterItOrRightAfterTheStartInAShortRun) {
    // The memory figures 1 to 4 serve as labels for which sample was picked. By default that is
    // the one at 2.05 minutes; with a warm-up of 10 minutes none is late enough and the second
    // sample stands in; a lone sample gives null.
    const std::vector<Sample> samples = {At(0, 1, 0), At(1.1, 2, 0), At(2.05, 3, 0), At(3, 4, 0)};
    EXPECT_EQ(WarmedUp(samples, Limits{})->rssKiB, 3);
    EXPECT_EQ(WarmedUp(samples, Limits{.warmUpMinutes = 10})->rssKiB, 2);
    EXPECT_EQ(WarmedUp({At(0, 1, 0)}, Limits{}), nullptr);
    EXPECT_FALSE(Judge({At(0, 1, 0)}, Limits{}).empty()) << "one sample proves nothing";
}

TEST(ScheduleTest, EveryPhaseComesRoundWithinOneRotationAndFloodsFollowTheOthers) {
    std::vector<Phase> seen;
    for (std::size_t n = 0; n < 7; ++n) seen.push_back(PhaseAt(n));
    for (Phase phase : {Phase::Flood, Phase::Download, Phase::Reset, Phase::UnplugIdle, Phase::DownloadCutByUnplug})
        EXPECT_NE(std::find(seen.begin(), seen.end(), phase), seen.end()) << PhaseName(phase);
    // Two rotations, so the step over the wrap is checked too: the cut download at n = 6 must be
    // followed by the flood at n = 7.
    for (std::size_t n = 0; n < 14; ++n) {
        EXPECT_EQ(PhaseAt(n), PhaseAt(n + 7));
        // Flood, reset and idle unplug each look at the console themselves. The two kinds of
        // download do not, so only they must have a flood right after.
        const bool checksTheConsole = PhaseAt(n) == Phase::Flood || PhaseAt(n) == Phase::Reset ||
                                      PhaseAt(n) == Phase::UnplugIdle;
        if (!checksTheConsole) {
            EXPECT_EQ(PhaseAt(n + 1), Phase::Flood) << "after " << PhaseName(PhaseAt(n));
        }
    }
}

}  // namespace
