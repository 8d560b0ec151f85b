/*
 * Checks an upper bound on the bytes waiting in a device's output queue, which saves asking the
 * device before each write. Counted sets the bound from a real count, Wrote adds to it, and
 * WithRoom returns it only while it is below the queue size. Draining goes unseen, so the true
 * count may be lower.
 */
#include <gtest/gtest.h>

#include <optional>

#include "platform/linux/OutQueueBound.h"

namespace {

using platform::OutQueueBound;

TEST(OutQueueBoundTest, TheDeviceIsAskedOnlyWhenTheBoundLeavesNoRoom) {
    struct Case {
        const char* what;
        std::optional<std::uint32_t> counted;  // the device's last count, if any
        std::uint32_t written;                 // bytes written since
        std::uint32_t size;                    // the queue size asked for
        std::optional<std::uint32_t> bound;    // nothing: ask the device
    };
    const Case cases[] = {
        {"never counted", std::nullopt, 0, 2048, std::nullopt},
        {"counted empty", 0, 0, 2048, 0},
        {"grows with what is written", 100, 37, 2048, 137},
        {"one byte of room left", 0, 2047, 2048, 2047},
        {"full: ask", 0, 2048, 2048, std::nullopt},
        {"over full: ask", 2000, 100, 2048, std::nullopt},
        {"no size known: ask", 0, 0, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OutQueueBound bound;
        // Without a count there is nothing to add to, so the "never counted" row yields no bound
        // whatever is written.
        if (c.counted) bound.Counted(*c.counted);
        bound.Wrote(c.written);
        EXPECT_EQ(bound.WithRoom(c.size), c.bound);
    }
}

TEST(OutQueueBoundTest, AFreshCountReplacesTheBoundAndForgettingAsksAgain) {
    OutQueueBound bound;
    bound.Counted(0);
    bound.Wrote(2048);
    EXPECT_EQ(bound.WithRoom(2048), std::nullopt);
    bound.Counted(512);  // the device drained meanwhile
    // The count replaces the 2048 reached before; added to it, 2560 would leave no room.
    EXPECT_EQ(bound.WithRoom(2048), 512u);
    bound.Forget();
    EXPECT_EQ(bound.WithRoom(2048), std::nullopt);
}

}  // namespace
