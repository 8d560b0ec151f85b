// Line pacing by deadlines: byte n of a busy spell passes at t0 + n x byte
// time, whatever the pattern of the taker's wake-ups; idle spells start anew.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include "tools/board_sim/Pacer.h"

namespace {

using sim::Pacer;

// Bytes that may have passed by `t` when the first passed at `t0`.
std::uint64_t Deadlines(std::uint32_t baud, std::uint64_t t0, std::uint64_t t) {
    return (t - t0) * baud / 10000 + 1;
}

enum class Wake { EveryMs, AtNextByte, LateJitter, Every13Ms, StallOnce };

const char* Name(Wake wake) {
    switch (wake) {
    case Wake::EveryMs: return "every ms";
    case Wake::AtNextByte: return "at the next byte";
    case Wake::LateJitter: return "0-7 ms late";
    case Wake::Every13Ms: return "every 13 ms";
    case Wake::StallOnce: return "stalls 60 ms once";
    }
    return "?";
}

// A taker with bytes always waiting, as the board reading a full line: it
// takes all it is offered each time it wakes. The bytes passed by `end`.
std::uint64_t TakeEverything(std::uint32_t baud, Wake wake, std::uint64_t start, std::uint64_t end) {
    Pacer pacer(baud);
    std::mt19937 random(7);
    std::uint64_t passed = 0;
    bool stalled = false;
    for (std::uint64_t t = start; t <= end;) {
        const std::size_t offer = pacer.Available(t);
        pacer.Consume(offer);
        passed += offer;
        std::uint64_t next = t + 1;
        switch (wake) {
        case Wake::EveryMs: break;
        case Wake::AtNextByte: next = std::max(t + 1, pacer.NextByteAt(t)); break;
        case Wake::LateJitter: next = std::max(t + 1, pacer.NextByteAt(t)) + random() % 8; break;
        case Wake::Every13Ms: next = t + 13; break;
        case Wake::StallOnce:
            next = std::max(t + 1, pacer.NextByteAt(t));
            if (!stalled && t >= start + 500) next += 60, stalled = true;
            break;
        }
        if (next > end && t < end) next = end;  // the last look is at `end`
        t = next == t ? t + 1 : next;
    }
    return passed;
}

TEST(PacerDeadlines, ByteNPassesAtT0PlusNByteTimesWhateverTheWakeUps) {
    struct Case {
        std::uint32_t baud;
        Wake wake;
        std::uint64_t ms;
    };
    const Case cases[] = {
        {115200, Wake::EveryMs, 2000},   {115200, Wake::AtNextByte, 2000}, {115200, Wake::LateJitter, 2000},
        {115200, Wake::Every13Ms, 2000}, {115200, Wake::StallOnce, 2000},  {57600, Wake::EveryMs, 3000},
        {57600, Wake::AtNextByte, 3000}, {57600, Wake::LateJitter, 3000},  {57600, Wake::StallOnce, 3000},
        {9600, Wake::AtNextByte, 5000},  {9600, Wake::LateJitter, 5000},   {300, Wake::AtNextByte, 10000},
        {300, Wake::EveryMs, 10000},     {1000000, Wake::LateJitter, 1000},
    };
    for (const Case& c : cases) {
        const std::uint64_t start = 1'000'000;  // a steady clock's milliseconds are large
        EXPECT_EQ(TakeEverything(c.baud, c.wake, start, start + c.ms), Deadlines(c.baud, start, start + c.ms))
            << c.baud << " bits/s, taker waking " << Name(c.wake);
    }
}

TEST(PacerDeadlines, NextByteAtIsTheFirstMillisecondWithAByte) {
    struct Case {
        std::uint32_t baud;
        std::uint64_t steps;  // takes of all that is offered, each at NextByteAt
    };
    for (const Case c : {Case{115200, 1}, Case{115200, 12}, Case{57600, 1}, Case{57600, 7}, Case{300, 1},
                         Case{1000, 3}, Case{9600, 2}}) {
        Pacer pacer(c.baud);
        std::uint64_t t0 = 5000;
        ASSERT_EQ(pacer.Available(t0), 1u);
        pacer.Consume(1);
        for (std::uint64_t i = 1; i < c.steps; ++i) {
            t0 = pacer.NextByteAt(t0);
            ASSERT_GT(pacer.Available(t0), 0u);
            pacer.Consume(pacer.Available(t0));
        }
        const std::uint64_t next = pacer.NextByteAt(t0);
        const std::string what = std::to_string(c.baud) + " bits/s after " + std::to_string(c.steps);
        Pacer before = pacer, at = pacer;
        if (next > t0) {
            EXPECT_EQ(before.Available(next - 1), 0u) << what;
        }
        EXPECT_GT(at.Available(next), 0u) << what;
    }
}

TEST(PacerIdle, AQuietSpellLetsNoFloodThroughAfterwards) {
    constexpr std::uint64_t kIdle = Pacer::kIdleMs;
    struct Case {
        const char* what;
        std::uint64_t offeredAt;  // when the taker is offered bytes after the first
        bool takesSome;           // takes 1 of them (ran dry), or none (waits)
        std::uint64_t nextLook;   // when it looks again
        std::size_t most;         // what may be offered then
    };
    // 1000 bits/s: a byte every 10 ms; the first passes at 100.
    const Case cases[] = {
        {"the sender ran dry, back after a second", 150, true, 1150, 1},
        {"the sender ran dry, back at once", 150, true, 151, 1},
        {"the taker waited, nothing came for an hour", 150, false, 3600150, 1},
        {"the taker waited past the idle time", 150, false, 150 + kIdle + 1, 1},
        {"the taker waited just the idle time: not yet idle", 150, false, 150 + kIdle, (50 + kIdle) / 10},
        {"the taker stayed away an hour", 0, false, 3600000, Pacer::kMaxLagMs / 10 + 1},
    };
    for (const Case& c : cases) {
        Pacer pacer(1000);
        ASSERT_EQ(pacer.Available(100), 1u);
        pacer.Consume(1);
        if (c.offeredAt) {
            ASSERT_EQ(pacer.Available(c.offeredAt), 5u) << c.what;
            if (c.takesSome) pacer.Consume(1);
        }
        EXPECT_EQ(pacer.Available(c.nextLook), c.most) << c.what;
    }
}

TEST(PacerIdle, TheNewSpellStartsWithTheByteThatEndsTheQuiet) {
    Pacer pacer(1000);
    ASSERT_EQ(pacer.Available(100), 1u);
    pacer.Consume(1);
    ASSERT_EQ(pacer.Available(200), 10u);  // ready and waiting
    ASSERT_EQ(pacer.Available(500), 1u);   // quiet since 200: a new spell
    pacer.Consume(1);
    EXPECT_EQ(pacer.Available(500), 0u);
    EXPECT_EQ(pacer.NextByteAt(500), 510u);
    EXPECT_EQ(pacer.Available(530), 3u);
}

TEST(PacerUnpaced, LetsEverythingThrough) {
    Pacer pacer(0);
    EXPECT_FALSE(pacer.Paced());
    EXPECT_EQ(pacer.Available(0), std::numeric_limits<std::size_t>::max());
    pacer.Consume(1 << 20);
    EXPECT_EQ(pacer.Available(1), std::numeric_limits<std::size_t>::max());
    EXPECT_EQ(pacer.NextByteAt(5), 5u);
}

}  // namespace
