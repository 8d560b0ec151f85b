// The watch the programs keep on the ending signals, over the fake loop:
// woken by the signals' descriptor where there is one, a look every 20 ms
// where there is none, and each time one call back, then no watch left.
#include <gtest/gtest.h>

#include "platform/EndingSignalsWatch.h"
#include "platform/fake/FakeServices.h"

namespace {

using platform::EndingSignalsWatch;

class EndingSignalsWatchTest : public testing::Test {
protected:
    static constexpr int kDescriptor = 40;

    EndingSignalsWatch::Source Source(int descriptor) {
        return {[this] {
                    ++looks_;
                    return signal_;
                },
                descriptor};
    }
    // The loop runs until the watch has called back, or nothing is left
    // that could wake it.
    void RunUntilEnded() {
        fake_.RunMessageLoop([this] { return ended_ > 0 || fake_.now > 10'000; });
    }
    bool WatchLeft() const { return !fake_.watches.empty() || !fake_.timers.empty(); }

    platform::FakeServices fake_;
    int signal_ = 0;
    int looks_ = 0;
    int ended_ = 0;
};

TEST_F(EndingSignalsWatchTest, ADescriptorIsWaitedOnAndNotLookedAtOnATimer) {
    EndingSignalsWatch watch(fake_, [this] { ++ended_; }, Source(kDescriptor));
    EXPECT_TRUE(fake_.timers.empty());
    fake_.RunClock(1000);
    EXPECT_EQ(ended_, 0);
    EXPECT_EQ(looks_, 1) << "only the look at the start";

    signal_ = 15;
    fake_.readable.insert(kDescriptor);
    RunUntilEnded();
    EXPECT_EQ(ended_, 1);
    EXPECT_FALSE(WatchLeft());
    fake_.DeliverReadable();
    EXPECT_EQ(ended_, 1) << "once";
}

TEST_F(EndingSignalsWatchTest, WithoutADescriptorASignalIsFoundWithinALook) {
    EndingSignalsWatch watch(fake_, [this] { ++ended_; }, Source(-1));
    fake_.RunClock(100);
    EXPECT_EQ(ended_, 0);
    signal_ = 2;
    const std::uint32_t noted = fake_.now;
    RunUntilEnded();
    EXPECT_EQ(ended_, 1);
    EXPECT_LE(fake_.now - noted, EndingSignalsWatch::kLookMs);
    EXPECT_FALSE(WatchLeft());
}

// Its wake-up was read away before the watch began: the descriptor would
// never tell, so the first look does.
TEST_F(EndingSignalsWatchTest, ASignalNotedBeforeTheWatchBeganIsFoundAtTheFirstLook) {
    signal_ = 15;
    EndingSignalsWatch watch(fake_, [this] { ++ended_; }, Source(kDescriptor));
    RunUntilEnded();
    EXPECT_EQ(ended_, 1);
    EXPECT_EQ(fake_.now, EndingSignalsWatch::kLookMs);
}

TEST_F(EndingSignalsWatchTest, AWatchThatGoesLeavesNothingOnTheLoop) {
    {
        EndingSignalsWatch waiting(fake_, [this] { ++ended_; }, Source(kDescriptor));
        EndingSignalsWatch looking(fake_, [this] { ++ended_; }, Source(-1));
        EXPECT_TRUE(WatchLeft());
    }
    EXPECT_FALSE(WatchLeft());
    signal_ = 2;
    fake_.readable.insert(kDescriptor);
    fake_.RunClock(100);
    fake_.DeliverReadable();
    EXPECT_EQ(ended_, 0);
}

}  // namespace
