// A board session's line functions over the in-memory ports: each is one
// EscapeCommFunction of the open port, the timed ones undone on the loop's
// timer, and nothing else of the line is touched.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "console/BoardSession.h"
#include "platform/fake/FakeServices.h"
#include "serial/SerialDrv.h"
#include "tests/console/StubBoard.h"

namespace {

using console::BoardSession;
using console::ResetLine;

// Drives a board session over a fake system whose clock is moved by hand, and reads the recorded
// port calls to see what went out on the line. The timed checks open the session, clear the calls
// that opening made, act, and then run the clock to where a pulse or break should end. The fake
// must be installed before the session is built and must outlive it, which the order of the
// members gives. TakeCalls empties the record as it reads, so a second look shows just what came
// since.
class BoardSessionTest : public ::testing::Test {
protected:
    // The port's calls since the last look, but the driver's polls: "Name a
    // b" with the arguments after the handle. The loop's are the timing's.
    std::vector<std::string> TakeCalls() {
        // How many polling and timer calls there are depends on how far the clock has run; without
        // them the expected lists hold just what a line function sent.
        static const std::set<std::string> kLeftOut = {"ClearCommError", "GetTickCount", "ReadFile",
                                                       "CreateHiddenWindow", "SetTimer", "KillTimer"};
        std::vector<std::string> out;
        for (const platform::FakeCall& call : fake_.calls) {
            if (kLeftOut.count(call.name) != 0) continue;
            std::string line = call.name;
            // Starts at 1 because argument 0 is the handle: a call with function code 6 becomes
            // "EscapeCommFunction 6".
            for (std::size_t i = 1; i < call.args.size(); ++i) line += " " + std::to_string(call.args[i]);
            out.push_back(line);
        }
        fake_.ClearCalls();
        return out;
    }

    platform::FakeServices fake_;
    platform::ScopedServices guard_{fake_};
    consoletest::StubbedSession stubbed_;
    // Refers into stubbed_, so it has to be declared after it.
    BoardSession& session_ = stubbed_.session;
};

TEST_F(BoardSessionTest, EachLineFunctionIsOnePortCallAndTheTimedOnesAreUndoneOnTime) {
    struct Case {
        const char* what;
        std::function<bool(BoardSession&)> act;
        std::vector<std::string> atOnce;
        std::uint32_t undoneAfterMs;  // 0: nothing is undone
        std::vector<std::string> undone;
        bool dtr, rts;  // after it all
    };
    // The two plain rows show what the codes do: SetDtr(false) sends 6 and SetRts(false) sends 4.
    // A reset on DTR thus lowers the line with 6 and raises it again with 5 once the pulse time is
    // over, which is why both lines end up raised.
    const Case cases[] = {
        {"reset on DTR", [](BoardSession& s) { return s.PulseReset(ResetLine::Dtr); }, {"EscapeCommFunction 6"},
         BoardSession::kResetPulseMs, {"EscapeCommFunction 5"}, true, true},
        {"reset on RTS", [](BoardSession& s) { return s.PulseReset(ResetLine::Rts); }, {"EscapeCommFunction 4"},
         BoardSession::kResetPulseMs, {"EscapeCommFunction 3"}, true, true},
        {"break", [](BoardSession& s) { return s.SendBreak(); }, {"EscapeCommFunction 8"}, BoardSession::kBreakMs,
         {"EscapeCommFunction 9"}, true, true},
        {"DTR down", [](BoardSession& s) { return s.SetDtr(false); }, {"EscapeCommFunction 6"}, 0, {}, false, true},
        {"RTS down", [](BoardSession& s) { return s.SetRts(false); }, {"EscapeCommFunction 4"}, 0, {}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Opening again raises both lines: the "DTR down" row leaves DTR low, yet the "RTS down"
        // row after it expects DTR up.
        ASSERT_TRUE(session_.Open());
        fake_.ClearCalls();
        EXPECT_TRUE(c.act(session_));
        EXPECT_EQ(TakeCalls(), c.atOnce);
        if (c.undoneAfterMs > 0) {
            // Stopping one millisecond short and then stepping one more pins the undo to its exact
            // time.
            fake_.RunClock(c.undoneAfterMs - 1);
            EXPECT_EQ(TakeCalls(), std::vector<std::string>{}) << "not before its time";
            fake_.RunClock(1);
            EXPECT_EQ(TakeCalls(), c.undone);
            fake_.RunClock(1000);
            EXPECT_EQ(TakeCalls(), std::vector<std::string>{}) << "once";
        }
        EXPECT_EQ(session_.DtrRaised(), c.dtr);
        EXPECT_EQ(session_.RtsRaised(), c.rts);
        session_.Close();
    }
}

TEST_F(BoardSessionTest, LineFunctionsAreRefusedWithTheirReasonAndSendNothing) {
    EXPECT_FALSE(session_.SendBreak());
    EXPECT_EQ(session_.LineFailure(), "COM1 is not open");
    EXPECT_FALSE(session_.PulseReset(ResetLine::Dtr));
    EXPECT_EQ(fake_.CountCalls("EscapeCommFunction"), 0);

    ASSERT_TRUE(session_.Open());
    EXPECT_FALSE(session_.PulseReset(ResetLine::None));
    EXPECT_EQ(session_.LineFailure(), "no reset line chosen (DTR or RTS)");
    ASSERT_TRUE(session_.PulseReset(ResetLine::Dtr));
    EXPECT_FALSE(session_.PulseReset(ResetLine::Rts)) << "one pulse at a time";
    ASSERT_TRUE(session_.SendBreak());
    EXPECT_FALSE(session_.SendBreak()) << "one break at a time";
    // One call from the DTR pulse and one from the break, which may run together. The clock has
    // not moved, so neither is undone yet, and the refused requests add nothing.
    EXPECT_EQ(fake_.CountCalls("EscapeCommFunction"), 2);

    // Closed mid-pulse and mid-break: nothing comes after on the next port.
    session_.Close();
    ASSERT_TRUE(session_.Open());
    fake_.ClearCalls();
    fake_.RunClock(1000);
    EXPECT_EQ(fake_.CountCalls("EscapeCommFunction"), 0);
    // The pulse had lowered DTR and its undo never ran, so it is the new opening that brought the
    // line up.
    EXPECT_TRUE(session_.DtrRaised());
}

// The driver's own calls are the session's: a pulse sends no line settings.
TEST_F(BoardSessionTest, APulseLeavesTheLineSettingsAsTheyAre) {
    ASSERT_TRUE(session_.Open());
    // A copy, not a reference, or the comparison below would check the block against itself.
    const platform::DeviceControlBlock before = fake_.Com(1).dcb;
    fake_.ClearCalls();
    ASSERT_TRUE(session_.PulseReset(ResetLine::Dtr));
    // Runs the whole pulse, so the counts below cover its end as well as its start.
    fake_.RunClock(BoardSession::kResetPulseMs);
    EXPECT_EQ(fake_.CountCalls("SetCommState"), 0);
    EXPECT_EQ(fake_.CountCalls("PurgeComm"), 0);
    EXPECT_EQ(fake_.Com(1).dcb.Flags, before.Flags);
    EXPECT_EQ(fake_.Com(1).dcb.BaudRate, 57600u);
}

TEST_F(BoardSessionTest, APortIsChosenByNameAndANameThatIsNoPortChangesNothing) {
    EXPECT_EQ(session_.PortName(), "COM1");
    EXPECT_FALSE(session_.Chosen());
    EXPECT_TRUE(session_.Choose("rfc2217://farm.example:4001"));
    EXPECT_EQ(session_.PortName(), "rfc2217://farm.example:4001");
    EXPECT_EQ(session_.Device(), std::filesystem::path("rfc2217://farm.example:4001"));
    EXPECT_FALSE(session_.Choose("COM0"));
    EXPECT_EQ(session_.PortName(), "rfc2217://farm.example:4001");
    EXPECT_TRUE(session_.Choose("COM1"));
    EXPECT_FALSE(session_.Chosen()) << "COM1 as itself is the system's COM1";
}

}  // namespace
