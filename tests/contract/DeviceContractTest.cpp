// COM1 on each backend: purges, line settings, line functions, writes,
// queue counts, and why an open fails.
#include "tests/contract/ContractTest.h"

namespace {

using namespace platform;

class DeviceContract : public ContractTest {};
ORBA_FOR_EVERY_BACKEND(DeviceContract);

// Output is never dropped: what a write reported as taken is on its way.
// Reads never wait, so only the clear flag empties the input. A flag the
// backend does not know is refused before anything is done.
TEST_P(DeviceContract, EachPurgeFlagClearsWhatItNamesAndUnknownFlagsAreRefused) {
    struct Case {
        const char* what;
        std::uint32_t flags;
        bool accepted, inputEmptied;
    };
    constexpr std::uint32_t kAll = kPurgeTxAbort | kPurgeRxAbort | kPurgeTxClear | kPurgeRxClear;
    const Case cases[] = {
        {"no flag", 0, true, false},
        {"input abort alone", kPurgeRxAbort, true, false},
        {"input clear", kPurgeRxClear, true, true},
        {"input abort and clear", kPurgeRxAbort | kPurgeRxClear, true, true},
        {"output abort and clear", kPurgeTxAbort | kPurgeTxClear, true, false},
        {"all four", kAll, true, true},
        {"an unknown bit", 0x10, false, false},
        {"input clear with an unknown bit", kPurgeRxClear | 0x10, false, false},
        {"the top bit", 0x80000000u, false, false},
    };
    Ports& s = rig->Backend();
    const Handle h = OpenAsTheDriver(s);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(s.PurgeComm(h, kPurgeRxClear));
        rig->FarEndSend("queued");
        ASSERT_TRUE(AwaitInQueue(s, h, 6));
        std::uint32_t written = 0;
        ASSERT_TRUE(s.WriteFile(h, "sent", 4, &written));
        ASSERT_EQ(written, 4u);

        EXPECT_EQ(s.PurgeComm(h, c.flags), c.accepted);
        EXPECT_EQ(InQueue(s, h), c.inputEmptied ? 0u : 6u);
        EXPECT_EQ(AwaitAtFarEnd(4), "sent");
    }
}

// COM1 keeps only 8 data bits without parity: a block asking for another
// format is kept in part and reported as failed; a block no device can
// carry is refused and changes nothing.
TEST_P(DeviceContract, SettingsAreKeptWholeInPartOrNotAtAll) {
    DeviceControlBlock sameXonXoff = LineBlock(9600, 8, kNoParity);
    sameXonXoff.Flags |= kDcbOutX | kDcbInX;
    sameXonXoff.XoffChar = sameXonXoff.XonChar;
    const LineFormat asBefore{57600, 8, kNoParity, kOneStopBit};
    struct Case {
        const char* what;
        DeviceControlBlock asked;
        bool accepted;
        LineFormat kept;
    };
    const Case cases[] = {
        {"8N2 at 115200", LineBlock(115200, 8, kNoParity, kTwoStopBits), true, {115200, 8, kNoParity, kTwoStopBits}},
        {"a speed without a termios constant", LineBlock(14400, 8, kNoParity), true, {14400, 8, kNoParity, kOneStopBit}},
        {"7 data bits", LineBlock(9600, 7, kNoParity), false, {9600, 8, kNoParity, kOneStopBit}},
        {"even parity", LineBlock(19200, 8, kEvenParity), false, {19200, 8, kNoParity, kOneStopBit}},
        {"7O2", LineBlock(38400, 7, kOddParity, kTwoStopBits), false, {38400, 8, kNoParity, kTwoStopBits}},
        {"9 data bits", LineBlock(9600, 9, kNoParity), false, asBefore},
        {"4 data bits", LineBlock(9600, 4, kNoParity), false, asBefore},
        {"parity code 5", LineBlock(9600, 8, 5), false, asBefore},
        {"stop-bit code 3", LineBlock(9600, 8, kNoParity, 3), false, asBefore},
        {"speed 0", LineBlock(0, 8, kNoParity), false, asBefore},
        {"XON equal to XOFF", sameXonXoff, false, asBefore},
    };
    Ports& s = rig->Backend();
    const Handle h = s.CreateFile(BackendRig::kCom1);
    ASSERT_GT(h, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.asked.BaudRate == 14400 && !rig->TakesEverySpeed()) continue;
        ASSERT_TRUE(s.SetCommState(h, kDriverBlock));
        ASSERT_EQ(rig->Kept(), asBefore);
        EXPECT_EQ(s.SetCommState(h, c.asked), c.accepted);
        EXPECT_EQ(rig->Kept(), c.kept);
        EXPECT_FALSE(s.DeviceLost(h)) << "a refusal is no loss";
    }
}

// A write hands over what the device has room for. One it cannot take whole
// waits for room until its time-out runs out, and no longer: it never needs
// the far end to read before it returns.
TEST_P(DeviceContract, WritesTakeWhatTheDeviceHasRoomForWithinTheirTimeout) {
    Ports& s = rig->Backend();
    const Handle h = OpenAsTheDriver(s);
    const std::string small = Pattern(1000);
    std::uint32_t written = 0;
    ASSERT_TRUE(s.WriteFile(h, small.data(), 1000, &written));
    EXPECT_EQ(written, 1000u);
    EXPECT_EQ(AwaitAtFarEnd(1000), small);

    // The far end stops reading.
    constexpr std::uint32_t kWaitMs = 20;
    ASSERT_TRUE(s.SetCommTimeouts(h, {1, 0, 1, 0, kWaitMs}));
    const std::string big = Pattern(1 << 20);
    std::uint32_t first = 0, second = 0;
    bool ok = false;
    const std::uint32_t start = rig->EventLoop().GetTickCount();
    EXPECT_FALSE(rig->NeedsTheFarEndToReturn([&] { ok = s.WriteFile(h, big.data(), 1 << 20, &first); }));
    const std::uint32_t waited = rig->EventLoop().GetTickCount() - start;
    EXPECT_TRUE(ok);
    EXPECT_GT(first, 0u);
    EXPECT_LT(first, big.size());
    EXPECT_GE(waited, kWaitMs) << "a short write waits out its time-out";

    ASSERT_TRUE(s.SetCommTimeouts(h, kDriverTimeouts));
    const auto rest = static_cast<std::uint32_t>(big.size() - first);
    EXPECT_FALSE(rig->NeedsTheFarEndToReturn([&] { ok = s.WriteFile(h, big.data() + first, rest, &second); }));
    EXPECT_TRUE(ok);
    EXPECT_LT(second, rest);

    // Exactly what was reported as taken arrives; then there is room again.
    const std::size_t taken = first + second;
    EXPECT_EQ(AwaitAtFarEnd(taken), big.substr(0, taken));
    ASSERT_TRUE(s.WriteFile(h, small.data(), 100, &written));
    EXPECT_EQ(written, 100u);
    EXPECT_EQ(AwaitAtFarEnd(100), small.substr(0, 100));
}

TEST_P(DeviceContract, QueueCountsFollowTheFarEnd) {
    Ports& s = rig->Backend();
    const Handle h = OpenAsTheDriver(s);
    const std::string sent = Pattern(100);
    rig->FarEndSend(sent);
    ASSERT_TRUE(AwaitInQueue(s, h, 100));
    EXPECT_EQ(Read(s, h, 60), sent.substr(0, 60));
    EXPECT_EQ(InQueue(s, h), 40u);

    std::uint32_t written = 0;
    ASSERT_TRUE(s.WriteFile(h, sent.data(), 50, &written));
    ASSERT_EQ(AwaitAtFarEnd(50), sent.substr(0, 50));
    std::uint32_t errors = 99;
    CommStatus status;
    ASSERT_TRUE(s.ClearCommError(h, &errors, &status));
    EXPECT_EQ(errors, 0u);
    EXPECT_EQ(status.cbInQue, 40u);
    EXPECT_EQ(status.cbOutQue, 0u);
    EXPECT_TRUE(s.ClearCommError(h, nullptr, nullptr));
}

// COM1 is a pseudo-terminal: it has no DTR or RTS to set, and says so
// without counting as lost; a break is taken. Whatever the answers, the
// line carries bytes both ways afterwards.
TEST_P(DeviceContract, LineFunctionsAnswerAsOnAPseudoTerminalAndTheLineCarriesOn) {
    struct Case {
        std::uint32_t function;
        bool taken;
    };
    const Case cases[] = {{kClrDtr, false}, {kSetDtr, false}, {kClrRts, false},
                          {kSetRts, false}, {kSetBreak, true}, {kClrBreak, true}};
    Ports& s = rig->Backend();
    const Handle h = OpenAsTheDriver(s);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        EXPECT_EQ(s.EscapeCommFunction(h, c.function), c.taken);
        EXPECT_EQ(s.LineFunctionFailure(h).empty(), c.taken) << s.LineFunctionFailure(h);
        EXPECT_FALSE(s.DeviceLost(h));
    }
    EXPECT_FALSE(s.EscapeCommFunction(h, 7)) << "no line function";

    std::uint32_t written = 0;
    ASSERT_TRUE(s.WriteFile(h, "ok", 2, &written));
    EXPECT_EQ(AwaitAtFarEnd(2), "ok");
    rig->FarEndSend("yes");
    ASSERT_TRUE(AwaitInQueue(s, h, 3));
    EXPECT_EQ(Read(s, h, 3), "yes");
}

TEST_P(DeviceContract, AFailedOpenTellsAnAbsentDeviceFromABusyOne) {
    Ports& s = rig->Backend();
    EXPECT_EQ(s.CreateFile(rig->AbsentName()), kInvalidHandle);
    EXPECT_EQ(s.LastOpenFailure().kind, OpenFailure::Kind::kAbsent);
    EXPECT_FALSE(s.LastOpenFailure().text.empty());

    const Handle h = s.CreateFile(BackendRig::kCom1);
    ASSERT_GT(h, 0);
    EXPECT_EQ(s.LastOpenFailure().kind, OpenFailure::Kind::kNone);
    EXPECT_EQ(s.CreateFile(BackendRig::kCom1), kInvalidHandle);
    EXPECT_EQ(s.LastOpenFailure().kind, OpenFailure::Kind::kBusy);
    EXPECT_FALSE(s.LastOpenFailure().text.empty());

    ASSERT_TRUE(s.CloseHandle(h));
    const Handle again = s.CreateFile(BackendRig::kCom1);
    EXPECT_GT(again, 0);
    EXPECT_EQ(s.LastOpenFailure().kind, OpenFailure::Kind::kNone);
}

}  // namespace
