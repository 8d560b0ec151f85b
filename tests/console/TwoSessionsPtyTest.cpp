// Two boards in one process, each session on its own pseudo-terminal: one
// as COM1 through the device map, one named by its path. Each hears its own
// board, reaches its own board, and is told of its own loss by its own name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/BoardSession.h"
#include "serial/SerialDrv.h"
#include "tests/console/StubBoard.h"
#include "tests/support/EventLoopUntil.h"
#include "tests/support/PtyPair.h"

namespace {

bool Has(const std::vector<std::string>& lines, const std::string& part) {
    for (const std::string& line : lines)
        if (line.find(part) != std::string::npos) return true;
    return false;
}

TEST(TwoSessionsPtyTest, EachSessionHoldsItsOwnPortInOneProcess) {
    PtyPair cableA, cableB;
    ASSERT_TRUE(cableA.ok() && cableB.ok());
    PrivateDeviceMap map;
    map.Map(1, cableA.slavePath());
    consoletest::StubbedSession a, b;
    ASSERT_TRUE(b.session.Choose(cableB.slavePath()));
    ASSERT_TRUE(a.session.Open());
    ASSERT_TRUE(b.session.Open());
    EXPECT_EQ(a.session.PortName(), "COM1");
    EXPECT_EQ(b.session.PortName(), cableB.slavePath());

    ASSERT_TRUE(cableA.Write("alpha\r"));
    ASSERT_TRUE(cableB.Write("beta\r"));
    ASSERT_TRUE(testsupport::RunUntil([&] { return !a.board.lines.empty() && !b.board.lines.empty(); }));
    EXPECT_EQ(a.board.lines, std::vector<std::string>{"alpha"});
    EXPECT_EQ(b.board.lines, std::vector<std::string>{"beta"});

    ASSERT_EQ(a.session.Driver().SendData("A", 1), 1);
    ASSERT_EQ(b.session.Driver().SendData("B", 1), 1);
    std::string atA, atB;
    ASSERT_TRUE(testsupport::RunUntil([&] {
        atA += cableA.ReadAvailable();
        atB += cableB.ReadAvailable();
        return !atA.empty() && !atB.empty();
    }));
    EXPECT_EQ(atA, "A");
    EXPECT_EQ(atB, "B");

    // B's board goes: B is told, under the name it was given; A goes on.
    cableB.CloseMaster();
    ASSERT_TRUE(testsupport::RunUntil([&] { return b.board.losses > 0 && !b.board.notices.empty(); }));
    EXPECT_TRUE(Has(b.board.notices, cableB.slavePath() + ": the device has gone")) << b.board.notices.front();
    EXPECT_TRUE(a.board.notices.empty());
    EXPECT_EQ(a.board.losses, 0);
    ASSERT_TRUE(cableA.Write("still here\r"));
    ASSERT_TRUE(testsupport::RunUntil([&] { return a.board.lines.size() == 2; }));
    EXPECT_EQ(a.board.lines.back(), "still here");
}

}  // namespace
