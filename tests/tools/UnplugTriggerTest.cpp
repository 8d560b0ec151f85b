// When the simulated board pulls its cable by itself: the trigger fed the
// way the board's loop feeds it, chunk by chunk, with a real boot monitor.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/tools/WireForm.h"
#include "tools/board_sim/BootMonitor.h"
#include "tools/board_sim/UnplugTrigger.h"
#include "tools/common/SRecord.h"

namespace {

using sim::BootMonitor;
using sim::UnplugTrigger;

constexpr std::uint64_t kNow = 1000;

// Three S1 records of 8 data bytes (15 bytes each on the line) and an S9
// (7 bytes): 52 bytes of image.
std::string Image() {
    std::string wire;
    for (std::uint32_t i = 0; i < 3; ++i) {
        const std::vector<std::uint8_t> data(8, static_cast<std::uint8_t>(i + 1));
        wire += tooltest::WireRecord(tools::EncodeRecord(1, 0x100 + 8 * i, data));
    }
    return wire + tooltest::WireRecord(tools::EncodeRecord(9, 0, {}));
}

struct Outcome {
    bool fired = false;
    std::uint64_t taken = 0;  // of the bytes offered
};

// Hands `bytes` to the monitor in reads of up to `chunk` bytes, each split
// as the trigger allows, and stops where it fires, as the board's loop does.
Outcome Feed(UnplugTrigger& trigger, BootMonitor& monitor, const std::string& bytes, std::size_t chunk) {
    Outcome outcome;
    std::span<const std::uint8_t> all(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    while (!all.empty()) {
        std::span<const std::uint8_t> read = all.first(std::min(chunk, all.size()));
        all = all.subspan(read.size());
        while (!read.empty()) {
            const std::size_t take = trigger.Allowance(monitor, read.size());
            EXPECT_GE(take, 1u);
            EXPECT_LE(take, read.size());
            monitor.Receive(read.first(take), kNow);
            outcome.taken += take;
            read = read.subspan(take);
            if (trigger.Fire(monitor, kNow)) {
                outcome.fired = true;
                return outcome;
            }
        }
    }
    return outcome;
}

TEST(UnplugTrigger, CutsExactlyAfterTheChosenImageByte) {
    const std::string image = Image();
    ASSERT_EQ(image.size(), 52u);
    struct Case {
        std::optional<std::uint64_t> after;
        std::size_t chunk;
        bool fires;
        std::uint64_t transferBytes;  // when it fired, or at the end
        std::uint64_t dataRecords;
        BootMonitor::State state;
    };
    using State = BootMonitor::State;
    const Case cases[] = {
        {std::nullopt, 4096, false, 52, 3, State::Command},  // not armed: everything goes through
        {0, 4096, true, 0, 0, State::Receive},               // right after the L, in the same read
        {0, 1, true, 0, 0, State::Receive},
        {1, 4096, true, 1, 0, State::Receive},
        {15, 7, true, 15, 1, State::Receive},                // on a record's last byte
        {20, 4096, true, 20, 1, State::Receive},             // in the middle of the second record
        {20, 1, true, 20, 1, State::Receive},
        {51, 3, true, 51, 3, State::Receive},                // the end record's 0x0D still missing
        {52, 4096, true, 52, 3, State::Command},             // the image's very last byte
        {53, 4096, false, 52, 3, State::Command},            // the image is shorter: never
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "after " << (c.after ? std::to_string(*c.after) : "-") << ", reads of "
                                        << c.chunk);
        BootMonitor monitor({});
        UnplugTrigger trigger(c.after, std::nullopt);
        EXPECT_EQ(trigger.armed(), c.after.has_value());
        monitor.Reset(kNow);
        const std::string line = " EL" + image;
        const Outcome outcome = Feed(trigger, monitor, line, c.chunk);
        EXPECT_EQ(outcome.fired, c.fires);
        EXPECT_EQ(outcome.taken, c.fires ? 3 + c.transferBytes : line.size());
        EXPECT_EQ(monitor.stats().receivedBytes, outcome.taken);
        EXPECT_EQ(monitor.transferBytes(), c.transferBytes);
        EXPECT_EQ(monitor.stats().dataRecords, c.dataRecords);
        EXPECT_EQ(monitor.state(), c.state);
        EXPECT_EQ(trigger.armed(), c.after.has_value() && !c.fires);
        EXPECT_FALSE(trigger.ReplugDue()) << "no --replug-after";
    }
}

TEST(UnplugTrigger, FiresInTheFirstTransferThatGetsSoFarAndOnlyOnce) {
    BootMonitor monitor({});
    UnplugTrigger trigger(20, std::nullopt);
    monitor.Reset(kNow);
    const std::string endOnly = tooltest::WireRecord(tools::EncodeRecord(9, 0, {}));
    // Commands and a short transfer: nothing, byte by byte until a transfer starts.
    EXPECT_EQ(trigger.Allowance(monitor, 100), 1u);
    EXPECT_FALSE(Feed(trigger, monitor, " EL" + endOnly, 4096).fired);
    EXPECT_EQ(monitor.stats().endRecords, 1u);
    EXPECT_EQ(trigger.Allowance(monitor, 0), 0u);

    // A reset in the middle of a transfer starts the count afresh.
    Feed(trigger, monitor, "L" + Image().substr(0, 10), 4096);
    EXPECT_EQ(monitor.transferBytes(), 10u);
    monitor.Reset(kNow);
    EXPECT_EQ(monitor.transferBytes(), 0u);
    EXPECT_TRUE(trigger.armed());

    const Outcome cut = Feed(trigger, monitor, " L" + Image(), 4096);
    EXPECT_TRUE(cut.fired);
    EXPECT_EQ(cut.taken, 2u + 20u);
    EXPECT_EQ(monitor.transferBytes(), 20u);

    // The next transfers go through whole.
    EXPECT_EQ(trigger.Allowance(monitor, 4096), 4096u);
    monitor.Reset(kNow);
    const Outcome next = Feed(trigger, monitor, " L" + Image(), 1);
    EXPECT_FALSE(next.fired);
    EXPECT_EQ(monitor.stats().endRecords, 2u);
}

TEST(UnplugTrigger, PlugsBackInAfterTheDelayOrWhenTold) {
    struct Case {
        std::optional<std::uint32_t> replugAfter;
        std::optional<std::uint64_t> due;
    };
    for (const Case c : {Case{std::nullopt, std::nullopt}, Case{0, kNow}, Case{250, kNow + 250}}) {
        SCOPED_TRACE(c.replugAfter.value_or(9999));
        BootMonitor monitor({});
        UnplugTrigger trigger(0, c.replugAfter);
        EXPECT_FALSE(trigger.ReplugDue()) << "nothing due before the unplug";
        EXPECT_FALSE(trigger.ReplugNow(UINT64_MAX));
        monitor.Reset(kNow);
        ASSERT_TRUE(Feed(trigger, monitor, " L", 4096).fired);
        EXPECT_EQ(trigger.ReplugDue(), c.due);
        if (!c.due) continue;
        if (*c.due > kNow) {
            EXPECT_FALSE(trigger.ReplugNow(*c.due - 1));
        }
        EXPECT_TRUE(trigger.ReplugNow(*c.due));
        EXPECT_FALSE(trigger.ReplugNow(*c.due + 1)) << "once";
        EXPECT_FALSE(trigger.ReplugDue());
    }

    // Plugged back in by hand first: the board does not plug itself in again.
    BootMonitor monitor({});
    UnplugTrigger trigger(0, 250);
    monitor.Reset(kNow);
    ASSERT_TRUE(Feed(trigger, monitor, " L", 4096).fired);
    trigger.CancelReplug();
    EXPECT_FALSE(trigger.ReplugDue());
    EXPECT_FALSE(trigger.ReplugNow(kNow + 1000));
}

}  // namespace
