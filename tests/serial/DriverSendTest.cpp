// Sending with an inactivity time-out, the output queue's room and the modem
// input lines.
#include <functional>
#include <string>

#include "tests/serial/DriverFixture.h"

// Checks how the driver sends bytes, reports the modem lines and works out the room in the output
// queue, all against a fake device and a fake clock. A test opens COM1, sets the queue length,
// write limit or failure flags on `com1`, and often hooks `fake.onCall` so that time or device
// state changes at a chosen driver call. The hook runs before the fake answers that call, so a
// change made there is what the driver then sees. Results are checked through the return value,
// the bytes in `com1.tx` and the recorded calls. ClockMovesPerPass does not reset `passes`, so a
// test that loops over cases zeroes it first.
class SendTest : public DriverTest {
protected:
    int passes = 0;  // ClearCommError calls: one per pass of the send loop

    // Counts passes and moves the clock by `step` at every pass from
    // `firstMovingPass` on.
    void ClockMovesPerPass(std::uint32_t step, int firstMovingPass = 1) {
        // Installing this hook replaces the one set before, so a test has one hook at a time.
        fake.onCall = [this, step, firstMovingPass](const std::string& name) {
            if (name != "ClearCommError") return;
            // The count rises before the comparison: with firstMovingPass 4, passes 1 to 3 leave
            // the clock still and the fourth is the first to move it.
            if (++passes >= firstMovingPass) fake.Advance(step);
        };
    }
};

TEST_F(SendTest, NothingToSendOrAClosedPortWritesNothing) {
    const Bytes data = Pattern(4);
    EXPECT_EQ(driver->SendData(data.data(), 4), 0);
    EXPECT_EQ(driver->SendDataWithTimeout(data.data(), 4, 100), 0);
    // The one recorded call comes from building the driver, which makes its hidden window before
    // any port is opened.
    EXPECT_EQ(fake.CallNames(), std::vector<std::string>{"CreateHiddenWindow"}) << "closed: no device call";

    OpenCom1();
    // A negative count must be caught while still signed: turned into an unsigned write size, -1
    // would ask for about 4 GB.
    for (const std::int32_t count : {0, -1, -100000}) {
        EXPECT_EQ(driver->SendData(data.data(), count), 0) << count;
        EXPECT_EQ(driver->SendDataWithTimeout(data.data(), count, 0), 0) << count;
    }
    EXPECT_EQ(fake.CountCalls("WriteFile"), 0);
    EXPECT_TRUE(com1.tx.empty());
}

TEST_F(SendTest, ABigSendGoesOutInPiecesNoLargerThanTheRoom) {
    OpenCom1();
    // The device drains 700 bytes between two looks at its queue.
    std::size_t drained = 0;
    std::vector<std::uint32_t> rooms;
    fake.onCall = [&](const std::string& name) {
        if (name != "ClearCommError") return;
        // The cap keeps `drained` from passing what was handed over, so the subtraction below
        // cannot wrap. At the first look nothing was sent: drained is 0, the queue is 0 and the
        // room is 2048. Had 2048 bytes gone out by the second look, 700 would be drained, 1348
        // queued and 700 free.
        drained = std::min(drained + 700, com1.tx.size());
        com1.outQueue = static_cast<std::uint32_t>(com1.tx.size() - drained);
        rooms.push_back(2048 - com1.outQueue);
    };
    const Bytes data = Pattern(5000);
    EXPECT_EQ(driver->SendDataWithTimeout(data.data(), 5000, 100), 5000);
    EXPECT_EQ(com1.tx, data);

    // Replays the record in order. `look` counts the queue queries so far, so rooms[look - 1] is
    // the room the driver last saw before a write; the assertion keeps that index from wrapping
    // when a write comes before any look.
    std::size_t look = 0;
    for (const platform::FakeCall& call : fake.calls) {
        if (call.name == "ClearCommError") ++look;
        if (call.name == "WriteFile") {
            ASSERT_GT(look, 0u);
            EXPECT_LE(call.args[1], rooms[look - 1]);
        }
    }
    // The clock is read before the first look at the queue, so time passing during the first pass
    // already counts towards the time-out.
    EXPECT_EQ(fake.calls.front().name, "GetTickCount");
    EXPECT_GT(fake.CountCalls("WriteFile"), 3) << "more than one piece per room";
}

TEST_F(SendTest, AStalledSendGivesUpOnlyStrictlyAfterTheTimeout) {
    struct Case {
        const char* what;
        std::function<void(platform::FakeDevice&)> stall;
        std::uint32_t start;
        std::int32_t timeout;
        std::uint32_t step;
        int firstMovingPass;
        int passes;  // passes made before giving up
    };
    // 2048 equals the default output queue size, which leaves no room at all.
    const auto full = [](platform::FakeDevice& d) { d.outQueue = 2048; };
    // The send gives up at the first pass where the elapsed time is greater than the time-out, not
    // equal to it. With steps of 1, 500 passes give exactly 500 and the send goes on; pass 501
    // ends it. With steps of 5 and a time-out of 10 the passes read 5, 10, 15, so the third ends
    // it. In the wrap case the clock runs from 0xFFFFFF00 to 245, and the unsigned difference is
    // still 501.
    const Case cases[] = {
        {"full queue", full, 1000, 500, 1, 1, 501},
        {"coarse clock", full, 1000, 10, 5, 1, 3},
        {"time-out 0 with a still clock", full, 1000, 0, 1, 4, 4},
        {"clock wraps past 2^32", full, 0xFFFFFF00u, 500, 1, 1, 501},
        {"overfull queue", [](platform::FakeDevice& d) { d.outQueue = 5000; }, 1000, 500, 1, 1, 501},
        // The clock moves only at the passes here, not while a write waits for room.
        {"device takes nothing",
         [](platform::FakeDevice& d) {
             d.writeLimit = 0;
             d.shortWriteWaits = false;
         },
         1000, 500, 1, 1, 501},
        {"write fails", [](platform::FakeDevice& d) { d.writeFails = true; }, 1000, 500, 1, 1, 501},
        {"device vanished", [](platform::FakeDevice& d) { d.clearCommErrorFails = true; }, 1000, 500, 1, 1, 501},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The assignment destroys the previous driver, which closes its port, before the next line
        // resets the device; the other way round, the old driver would close a device already made
        // new.
        driver = std::make_unique<TSerialDriver>(nullptr);
        com1 = platform::FakeDevice{};
        OpenCom1();
        // The stall is applied after opening, so only the send meets it.
        c.stall(com1);
        fake.now = c.start;
        passes = 0;
        ClockMovesPerPass(c.step, c.firstMovingPass);
        const Bytes data = Pattern(10);
        EXPECT_EQ(driver->SendDataWithTimeout(data.data(), 10, c.timeout), 0);
        EXPECT_EQ(passes, c.passes);
        EXPECT_TRUE(com1.tx.empty());
        fake.onCall = nullptr;
    }
}

TEST_F(SendTest, AStalledSendReturnsWhatItHandedOver) {
    OpenCom1();
    com1.writeLimit = 100;
    fake.onCall = [&](const std::string& name) {
        // The first pass finds nothing in `tx` and sees an empty queue, so one write goes out and
        // takes 100 bytes. From the second pass on the queue is full and the time-out runs.
        if (name == "ClearCommError" && !com1.tx.empty()) com1.outQueue = 2048;  // full after the first write
    };
    // Each clock reading moves time on by 1 ms, which lets the default time-out of 500 ms run out
    // without a clock hook.
    fake.autoAdvance = 1;
    const Bytes data = Pattern(1000);
    EXPECT_EQ(driver->SendData(data.data(), 1000), 100);
    EXPECT_EQ(com1.tx, Bytes(data.begin(), data.begin() + 100));
}

TEST_F(SendTest, EveryWriteThatMovesAByteRestartsTheTimeout) {
    OpenCom1();
    // The device takes one byte at every other write, 10 ms apart: the whole
    // send takes 20 s, far beyond the 50 ms time-out, yet it never stalls.
    bool takes = false;
    fake.onCall = [&](const std::string& name) {
        if (name == "ClearCommError") fake.Advance(10);
        // The flag flips before the write is served, so odd writes take a byte and even ones take
        // none. The 1000th byte therefore goes out at write 2 x 1000 - 1 = 1999.
        if (name == "WriteFile") com1.writeLimit = (takes = !takes) ? 1u : 0u;
    };
    const Bytes data = Pattern(1000);
    EXPECT_EQ(driver->SendDataWithTimeout(data.data(), 1000, 50), 1000);
    EXPECT_EQ(com1.tx, data);
    EXPECT_EQ(fake.CountCalls("WriteFile"), 1999);
}

TEST_F(SendTest, SendDataUsesOutputTimeoutAtTheTimeOfTheCall) {
    // With a clock step of 1 per pass, a time-out of n ends at pass n + 1. The pair 65535 and
    // 65536 also shows that the elapsed time is not cut to 16 bits, where it would return to 0 and
    // the send would not end.
    const std::pair<std::uint16_t, int> cases[] = {{500, 501}, {20, 21}, {0, 1}, {65535, 65536}};
    OpenCom1();
    com1.outQueue = 2048;
    const Bytes data = Pattern(3);
    for (const auto& [timeout, expectedPasses] : cases) {
        SCOPED_TRACE(timeout);
        if (timeout != 500) driver->SetOutputTimeout(timeout);  // 500 is the default
        passes = 0;
        ClockMovesPerPass(1);
        EXPECT_EQ(driver->SendData(data.data(), 3), 0);
        EXPECT_EQ(passes, expectedPasses);
        fake.ClearCalls();
    }
}

TEST_F(SendTest, CheckLineStatusStopsASendWhenNoModemLineIsOn) {
    struct Case {
        const char* what;
        std::uint32_t modem;
        bool modemFails;
        std::int32_t sent;
    };
    // One of the four high bits is enough to let the send go on, even ring alone. A status that
    // cannot be read counts as no line on, whatever bits the device holds.
    const Case cases[] = {
        {"no line", 0x00, false, 0},
        {"only ring", 0x40, false, 5},
        {"only CTS", 0x10, false, 5},
        {"only unrelated bits", 0x0F, false, 0},
        {"status unreadable", 0xF0, true, 0},
    };
    OpenCom1();
    driver->SetCheckLineStatus(true);
    const Bytes data = Pattern(5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        com1.tx.clear();
        com1.modemStatus = c.modem;
        com1.modemStatusFails = c.modemFails;
        fake.ClearCalls();
        EXPECT_EQ(driver->SendDataWithTimeout(data.data(), 5, 1000), c.sent);
        EXPECT_EQ(com1.tx.size(), static_cast<std::size_t>(c.sent));
        // One query in the stopped cases too: the send returns at once instead of asking again
        // until the 1000 ms have passed.
        EXPECT_EQ(fake.CountCalls("GetCommModemStatus"), 1);
    }
}

TEST_F(SendTest, CheckLineStatusIsOnlyAskedWhenThereIsRoom) {
    OpenCom1();
    driver->SetCheckLineStatus(true);
    com1.outQueue = 2048;
    ClockMovesPerPass(1);
    const Bytes data = Pattern(5);
    // With no room the loop does not get as far as the modem query; it ends by time-out, when the
    // clock has moved 11 against a limit of 10.
    EXPECT_EQ(driver->SendDataWithTimeout(data.data(), 5, 10), 0);
    EXPECT_EQ(fake.CountCalls("GetCommModemStatus"), 0);
}

TEST_F(SendTest, LineStatusMapsTheModemBits) {
    struct Case {
        std::uint32_t modem;
        bool fails;
        std::uint8_t bits;  // lsCTS 1, lsDSR 2, lsRING 4, lsCD 8
    };
    // The result is bits 4 to 7 moved down by four: 0x30 gives 0x3 and 0x80 gives 0x8. Lower bits
    // and those above the first byte are dropped, so 0xFFFFFF0F gives 0.
    const Case cases[] = {
        {0x30, false, 0x3}, {0x80, false, 0x8}, {0x0F, false, 0x0}, {0x40, false, 0x4},
        {0xFF, false, 0xF}, {0xFFFFFF0F, false, 0x0}, {0xF0, true, 0x0},
    };
    EXPECT_TRUE(driver->GetLineStatus().Empty()) << "closed";
    OpenCom1();
    for (const Case& c : cases) {
        com1.modemStatus = c.modem;
        com1.modemStatusFails = c.fails;
        const TComPortLineStatus lines = driver->GetLineStatus();
        EXPECT_EQ(lines.Bits(), c.bits) << std::hex << c.modem;
        EXPECT_EQ(lines.Contains(lsCTS), (c.bits & 1) != 0);
        EXPECT_EQ(lines.Contains(lsCD), (c.bits & 8) != 0);
    }
}

TEST_F(SendTest, OutFreeSpaceIsTheRoomLeftAndNeverWraps) {
    struct Case {
        const char* what;
        std::uint16_t outBufSize;
        std::uint32_t outQueue;
        bool fails;
        std::uint16_t room;
    };
    // A plain 16-bit subtraction would fail twice here: 2048 - 2049 would wrap to 65535, and
    // 0x10000 cut to 16 bits would look like an empty queue. Both must give 0.
    const Case cases[] = {
        {"100 queued", 2048, 100, false, 1948},      {"empty", 2048, 0, false, 2048},
        {"full", 2048, 2048, false, 0},              {"overfull", 2048, 2049, false, 0},
        {"far overfull", 2048, 0x10000, false, 0},   {"device vanished", 2048, 0, true, 0},
        {"smaller queue", 1000, 10, false, 990},
    };
    // A closed port answers with the largest 16-bit value, while an open port whose device has
    // vanished answers 0; callers cannot take a large result as proof that the port is open.
    EXPECT_EQ(driver->OutFreeSpace(), 65535) << "closed";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        driver = std::make_unique<TSerialDriver>(nullptr);
        // The size has to be set before opening, because an open port ignores the assignment.
        driver->SetComPortOutBufSize(c.outBufSize);
        OpenCom1();
        com1.outQueue = c.outQueue;
        com1.clearCommErrorFails = c.fails;
        EXPECT_EQ(driver->OutFreeSpace(), c.room);
        com1.clearCommErrorFails = false;
    }
}
