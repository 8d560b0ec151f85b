// A record's time-out judged by the time the board waited on an empty line,
// in the shape of the board's loop: waits on the line, bytes read after
// them, and spells in which the board does something else.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/tools/WireForm.h"
#include "tools/board_sim/BootMonitor.h"
#include "tools/board_sim/ListeningClock.h"
#include "tools/common/SRecord.h"

namespace {

using sim::BootMonitor;
using sim::ListeningClock;

TEST(ListeningClock, CountsOnlyWaitsThatEndedOnAnEmptyLine) {
    struct Wait {
        std::uint64_t from, to;
        bool bytesCame;
    };
    struct Case {
        const char* what;
        std::vector<Wait> waits;
        std::uint64_t listened;
    };
    const Case cases[] = {
        {"no wait yet", {}, 0},
        {"empty waits add up", {{100, 300, false}, {1000, 1050, false}}, 250},
        {"the time between waits counts for nothing", {{0, 10, false}, {5000, 5010, false}}, 20},
        {"a wait ended by bytes counts for nothing", {{0, 3000, true}, {3000, 3100, false}}, 100},
    };
    for (const Case& c : cases) {
        ListeningClock clock;
        for (const Wait& wait : c.waits) {
            clock.WaitStarted(wait.from);
            clock.WaitEnded(wait.to, wait.bytesCame);
        }
        EXPECT_EQ(clock.now(), c.listened) << c.what;
    }
    ListeningClock clock;
    clock.WaitEnded(500, false);
    EXPECT_EQ(clock.now(), 0u) << "an end without a start";
}

TEST(ListeningClock, TellsWhenAWaitOnAnEmptyLineReachesALineTime) {
    ListeningClock clock;
    clock.WaitStarted(0);
    clock.WaitEnded(200, false);
    EXPECT_EQ(clock.WallTimeOf(700, 9000), 9500u);
    EXPECT_EQ(clock.WallTimeOf(200, 9000), 9000u) << "already reached";
    EXPECT_EQ(clock.WallTimeOf(100, 9000), 9000u) << "long past";
}

// The board's loop, as far as a record's time-out goes.
class QuietLineFixture : public testing::Test {
protected:
    static constexpr std::uint32_t kTimeout = 500;

    void SetUp() override {
        sim::MonitorOptions options;
        options.recordTimeoutMs = kTimeout;
        options.replyDelayMs = 0;
        board_ = std::make_unique<BootMonitor>(options);
        board_->Reset(now_);
        for (const char* key : {" ", "L"}) Read(key);
        ASSERT_EQ(board_->state(), BootMonitor::State::Receive);
        record_ = tooltest::WireRecord(tools::EncodeRecord(2, 0x10000, std::vector<std::uint8_t>(200, 0x5A)));
    }

    // The board reads what waits on the line.
    void Read(const std::string& bytes) {
        board_->Receive(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), now_,
                        clock_.now());
    }
    // It does something else (saves its summary, waits for a processor).
    void Busy(std::uint64_t ms) { now_ += ms; }
    // It waits on the line; bytes come after `ms`, or the wait ends empty then.
    void WaitForBytes(std::uint64_t ms) { Wait(ms, true); }
    void WaitOnEmptyLine(std::uint64_t ms) { Wait(ms, false); }
    // It waits as its loop does: until the record's deadline at most.
    void WaitUntilDeadline() {
        ASSERT_TRUE(board_->RecordDeadline().has_value());
        WaitOnEmptyLine(clock_.WallTimeOf(*board_->RecordDeadline(), now_) - now_);
    }

    std::uint64_t Failed() const { return board_->stats().framingErrors; }

    std::unique_ptr<BootMonitor> board_;
    ListeningClock clock_;
    std::uint64_t now_ = 1000;
    std::string record_;

private:
    void Wait(std::uint64_t ms, bool bytesCame) {
        clock_.WaitStarted(now_);
        now_ += ms;
        clock_.WaitEnded(now_, bytesCame);
        if (!bytesCame) board_->Idle(now_, clock_.now());
    }
};

TEST_F(QuietLineFixture, BytesThatWaitedWhileTheBoardWasBusyEndTheirRecord) {
    Read(record_.substr(0, 100));
    Busy(3 * kTimeout);  // the tool sent the rest meanwhile
    WaitForBytes(0);
    Read(record_.substr(100));
    EXPECT_EQ(Failed(), 0u);
    EXPECT_EQ(board_->stats().dataRecords, 1u);
}

TEST_F(QuietLineFixture, ALineEmptyForLongerThanTheTimeOutStillFailsTheRecord) {
    Read(record_.substr(0, 100));
    Busy(kTimeout - 100);  // counts for nothing: the deadline is a time-out of waiting away
    WaitOnEmptyLine(kTimeout - 1);
    EXPECT_EQ(Failed(), 0u);
    WaitUntilDeadline();
    EXPECT_EQ(Failed(), 1u);
    EXPECT_FALSE(board_->RecordDeadline().has_value());

    // The rest, sent late, belongs to no record; the next record is good.
    WaitForBytes(10);
    Read(record_.substr(100) + record_);
    EXPECT_EQ(Failed(), 1u);
    EXPECT_EQ(board_->stats().dataRecords, 1u);
}

TEST_F(QuietLineFixture, TheTimeOutCountsFromTheLastByteAcrossSeveralWaits) {
    Read(record_.substr(0, 100));
    WaitOnEmptyLine(kTimeout / 2);
    Busy(kTimeout);
    WaitOnEmptyLine(kTimeout / 2);
    EXPECT_EQ(Failed(), 0u) << "exactly the time-out spent waiting";
    WaitOnEmptyLine(1);
    EXPECT_EQ(Failed(), 1u);
}

}  // namespace
