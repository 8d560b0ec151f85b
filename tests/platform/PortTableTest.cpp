// The one table of handles every backend's ports go through: the checks it
// makes before a port is asked anything, and its handles.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/PortTable.h"

namespace {

using namespace platform;

// A port that records what reached it.
struct Seen {
    // One entry for each recorded call, in the order of arrival. The fixture owns it, so it can
    // still be read when the port itself has been closed.
    std::vector<std::string> calls;
    // A test may set it while a port is open; the stub looks at it on each question, so the loss
    // shows from the next call on.
    bool lost = false;
};

// Its answers are fixed and easily told apart, so a test can see that a value came from the port
// and not from the table. The const questions leave no entry in `calls`; they are checked by their
// answers alone.
class StubPort final : public Port {
public:
    explicit StubPort(Seen& seen) : seen_(seen) {}
    bool ApplySettings(const DeviceControlBlock&) override { return Note("ApplySettings"); }
    bool SetQueueSizes(std::uint32_t, std::uint32_t) override { return Note("SetQueueSizes"); }
    bool SetTimeouts(const CommTimeouts&) override { return Note("SetTimeouts"); }
    bool Purge(std::uint32_t) override { return Note("Purge"); }
    bool QueueCounts(CommStatus& status) override {
        status.cbInQue = 3;
        // The answer depends on what the caller put into `status.wanted`: 7 for kCountOutQueue,
        // otherwise 0. A table that handed the port a fresh status instead of the caller's would
        // give 0.
        status.cbOutQue = status.wanted == kCountOutQueue ? 7 : 0;
        return Note("QueueCounts");
    }
    std::uint32_t LineErrors() const override { return 0x10; }
    bool Read(void*, std::uint32_t count, std::uint32_t& read) override {
        // Half of what was asked, so that 8 gives 4: a table that reported the request as the
        // result would be noticed.
        read = count / 2;
        return Note("Read");
    }
    bool Write(const void*, std::uint32_t count, std::uint32_t& written) override {
        written = count;
        return Note("Write");
    }
    bool ModemStatus(std::uint32_t& status) override {
        status = kModemCtsOn;
        return Note("ModemStatus");
    }
    // The number goes into the entry, so a test sees which function arrived. kSetRts alone is
    // refused, which gives both a refusal and successes to pass back.
    bool LineFunction(std::uint32_t function) override {
        seen_.calls.push_back("LineFunction " + std::to_string(function));
        return function != kSetRts;
    }
    std::string LineFunctionText() const override { return "no RTS here"; }
    bool Lost() const override { return seen_.lost; }
    std::string LossText() const override { return seen_.lost ? "closed by the server" : ""; }

private:
    // Returns true so that an override can record its call and succeed in one expression.
    bool Note(const char* call) {
        seen_.calls.push_back(call);
        return true;
    }
    Seen& seen_;
};

// First opens and reopens both arrive at Open and differ only in `afterLoss`, which is kept as the
// suffix " again" on the name.
class StubOpener final : public PortOpener {
public:
    explicit StubOpener(Seen& seen) : seen_(seen) {}
    std::unique_ptr<Port> Open(const std::string& name, bool afterLoss) override {
        // Noted before the name is judged, so failed attempts are listed too.
        opened.push_back(name + (afterLoss ? " again" : ""));
        if (name == "absent") {
            failure_ = {OpenFailure::Kind::kAbsent, "absent: no such device"};
            return nullptr;
        }
        // Without this, a success after a failure would still report the old reason.
        failure_ = {};
        return std::make_unique<StubPort>(seen_);
    }
    OpenFailure LastFailure() const override { return failure_; }
    std::vector<std::string> opened;

private:
    Seen& seen_;
    OpenFailure failure_;
};

class PortTableTest : public testing::Test {
protected:
    Seen seen;
    // A plain pointer for looking only: `table` takes ownership in the next initializer, so
    // nothing here may delete it. The order of the members matters. `seen` comes first because
    // opener and ports hold references to it, and `table`, declared last, is destroyed first.
    StubOpener* opener = new StubOpener(seen);
    PortTable table{std::unique_ptr<PortOpener>(opener)};
};

TEST_F(PortTableTest, OpensThroughItsOpenerAndTellsWhyAnOpenFailed) {
    const Handle h = table.CreateFile("COM1");
    EXPECT_GT(h, 0);
    EXPECT_EQ(table.LastOpenFailure().kind, OpenFailure::Kind::kNone);
    EXPECT_EQ(table.CreateFile("absent"), kInvalidHandle);
    EXPECT_EQ(table.LastOpenFailure().kind, OpenFailure::Kind::kAbsent);
    EXPECT_GT(table.ReopenFile("COM1"), 0);
    // The suffix on the third entry shows that ReopenFile, unlike CreateFile, tells the opener
    // that a loss came before.
    EXPECT_EQ(opener->opened, (std::vector<std::string>{"COM1", "absent", "COM1 again"}));
}

TEST_F(PortTableTest, HandlesArePositiveAndNotHandedOutAgain) {
    std::vector<Handle> handles;
    for (int i = 0; i < 4; ++i) {
        handles.push_back(table.CreateFile("COM1"));
        ASSERT_GT(handles.back(), 0);
        // Closes the handles of rounds 0 and 2, so rounds 1 and 3 open right after a close, when a
        // number that had become free would be handed out again.
        if (i % 2 == 0) {
            EXPECT_TRUE(table.CloseHandle(handles.back()));
        }
    }
    // Compares all six pairs of the four handles, closed ones included.
    for (std::size_t i = 0; i < handles.size(); ++i) {
        for (std::size_t j = i + 1; j < handles.size(); ++j) {
            EXPECT_NE(handles[i], handles[j]);
        }
    }
    EXPECT_FALSE(table.CloseHandle(handles[0])) << "closed already";
}

// What never reaches a port: an unknown handle, a null buffer with bytes
// asked for, a null status; the counts out are zeroed first.
TEST_F(PortTableTest, BadArgumentsFailBeforeThePortIsAsked) {
    const Handle h = table.CreateFile("COM1");
    char buffer[4];
    // 99 is a mark that no call here should leave standing. It is set again before each call
    // because the one before has zeroed it.
    std::uint32_t count = 99;
    EXPECT_FALSE(table.ReadFile(h + 1, buffer, 4, &count));
    EXPECT_EQ(count, 0u);
    count = 99;
    EXPECT_FALSE(table.ReadFile(h, nullptr, 4, &count));
    EXPECT_EQ(count, 0u);
    count = 99;
    EXPECT_FALSE(table.WriteFile(h, nullptr, 4, &count));
    EXPECT_EQ(count, 0u);
    EXPECT_FALSE(table.GetCommModemStatus(h, nullptr));
    EXPECT_FALSE(table.SetCommState(h + 1, DeviceControlBlock{}));
    EXPECT_FALSE(table.ClearCommError(h + 1, nullptr, nullptr));
    EXPECT_FALSE(table.DeviceLost(h + 1));
    EXPECT_EQ(table.LossReason(h + 1), "");
    EXPECT_TRUE(seen.calls.empty());
}

TEST_F(PortTableTest, PassesCallsAndTheirAnswersThrough) {
    const Handle h = table.CreateFile("COM1");
    char buffer[8];
    std::uint32_t count = 0, errors = 0, lines = 0;
    ASSERT_TRUE(table.ReadFile(h, buffer, 8, &count));
    EXPECT_EQ(count, 4u);
    ASSERT_TRUE(table.WriteFile(h, "abc", 3, &count));
    EXPECT_EQ(count, 3u);
    CommStatus status;
    status.wanted = kCountOutQueue;
    ASSERT_TRUE(table.ClearCommError(h, &errors, &status));
    EXPECT_EQ(status.cbOutQue, 7u) << "the counts asked for reach the port";
    EXPECT_EQ(errors, 0x10u);
    // Both results are optional here, whereas a null modem status makes its call fail.
    ASSERT_TRUE(table.ClearCommError(h, nullptr, nullptr));
    ASSERT_TRUE(table.GetCommModemStatus(h, &lines));
    EXPECT_EQ(lines, kModemCtsOn);
    EXPECT_FALSE(table.DeviceLost(h));
    seen.lost = true;
    EXPECT_TRUE(table.DeviceLost(h));
    EXPECT_EQ(table.LossReason(h), "closed by the server");
}

// Only the six line functions reach a port, each as itself; what the port
// says of a refusal comes back by the handle.
TEST_F(PortTableTest, OnlyLineFunctionsReachThePortAndItsRefusalIsTold) {
    const Handle h = table.CreateFile("COM1");
    struct Case {
        std::uint32_t function;
        // `reaches` is whether the port is asked, `works` what the caller gets back. kSetRts
        // reaches the port and fails there; 0 fails in the table, and the list of calls is what
        // tells the two apart.
        bool reaches, works;
    };
    const Case cases[] = {
        {kSetRts, true, false}, {kClrRts, true, true},    {kSetDtr, true, true},  {kClrDtr, true, true},
        {kSetBreak, true, true}, {kClrBreak, true, true}, {0, false, false},      {1, false, false},
        {2, false, false},       {7, false, false},       {10, false, false},     {0x80000005u, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        seen.calls.clear();
        EXPECT_EQ(table.EscapeCommFunction(h, c.function), c.works);
        EXPECT_EQ(seen.calls, c.reaches ? std::vector<std::string>{"LineFunction " + std::to_string(c.function)}
                                        : std::vector<std::string>{});
    }
    EXPECT_EQ(table.LineFunctionFailure(h), "no RTS here");
    seen.calls.clear();
    EXPECT_FALSE(table.EscapeCommFunction(h + 1, kSetDtr));
    EXPECT_EQ(table.LineFunctionFailure(h + 1), "");
    EXPECT_TRUE(seen.calls.empty());
}

}  // namespace
