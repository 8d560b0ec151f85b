/*
 * Checks when a lost device may be tried again and which failures are worth telling the user. The
 * caller passes in the time, so no clock or device is needed. TryFailed does two things: it
 * restarts the wait that RetryDue measures, and it returns whether the reason is news.
 */
#include <gtest/gtest.h>

#include "platform/LostDevice.h"

namespace {

using platform::LostDevice;
using platform::OpenFailure;
using Kind = OpenFailure::Kind;

TEST(LostDeviceTest, RetriesAtMostEveryPeriodFromTheLossAndThenFromEachTry) {
    struct Case {
        const char* what;
        std::uint32_t lostAt, now;
        bool due;
    };
    // The period is 250 and its end counts: 1249 - 1000 = 249 is too early, 1250 - 1000 = 250 is
    // due.
    const Case cases[] = {
        {"at once", 1000, 1000, false},
        {"just short", 1000, 1249, false},
        {"period reached", 1000, 1250, true},
        {"long after", 1000, 90000, true},
        {"across the clock's wrap", 0xFFFFFF00u, 0xFFFFFF00u + 250, true},
        {"across the wrap, short", 0xFFFFFF00u, 0xFFFFFF00u + 249, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(LostDevice(c.lostAt).RetryDue(c.now), c.due);
    }
    LostDevice lost(0);
    lost.TryFailed(300, {Kind::kAbsent, "gone"});
    // Counted from the loss at 0 this would be long due; the try at 300 moved the next one to 300
    // + 250 = 550.
    EXPECT_FALSE(lost.RetryDue(549));
    EXPECT_TRUE(lost.RetryDue(550));
}

TEST(LostDeviceTest, TellsEachReasonOnceAndAbsenceNever) {
    LostDevice lost(0);
    const OpenFailure absent{Kind::kAbsent, "/dev/ttyUSB0: No such file or directory"};
    const OpenFailure busy{Kind::kBusy, "/dev/ttyUSB0: in use by another program"};
    const OpenFailure denied{Kind::kDenied, "/dev/ttyUSB0: Permission denied"};
    std::uint32_t now = 0;
    auto fail = [&](const OpenFailure& why) { return lost.TryFailed(now += 250, why); };
    EXPECT_FALSE(fail(absent));
    EXPECT_FALSE(fail(absent));
    EXPECT_TRUE(fail(busy));
    EXPECT_FALSE(fail(busy));
    EXPECT_FALSE(fail(absent));
    EXPECT_FALSE(fail(busy)) << "the same reason after a spell of absence";
    EXPECT_TRUE(fail(denied));
}

}  // namespace
