// Receive polling: the stream mode, packets with their clock and time-out,
// and what a tick does with other messages or a device that went away.
#include <algorithm>
#include <functional>
#include <string>
#include <utility>

#include "tests/serial/DriverFixture.h"

namespace {

// A tick asks ClearCommError how much is queued, then reads a stream in buffer-sized chunks or
// cuts whole packets, and calls the handler after each read. The tests fill com1.rx, set the
// fake's clock, run a tick and compare the deliveries, the logged calls and PacketStartTick, where
// -1 means that no packet clock runs. Deliveries copies the bytes at once, because the pointer is
// the driver's input buffer, which the next read overwrites. Its inside hook acts in the middle of
// a tick, for instance by queueing more or closing the port.
struct Deliveries {
    std::vector<Bytes> chunks;
    std::vector<const void*> pointers;
    std::vector<TObject*> senders;
    std::function<void()> inside;  // runs inside each call, after recording

    void operator()(TObject* sender, const void* data, std::int32_t size) {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        chunks.emplace_back(bytes, bytes + size);
        pointers.push_back(data);
        senders.push_back(sender);
        if (inside) inside();
    }
    std::vector<std::size_t> Sizes() const {
        std::vector<std::size_t> sizes;
        for (const Bytes& c : chunks) sizes.push_back(c.size());
        return sizes;
    }
};

}  // namespace

class ReceiveTest : public DriverTest {
protected:
    Deliveries got;

    void ListenForData() {
        // The lambda reaches got through this, so the records stay in the fixture, where the tests
        // read them and Restart can replace them.
        driver->SetOnReceiveData([this](TObject* s, const void* p, std::int32_t n) { got(s, p, n); });
    }
    // A new driver, nothing received, nothing queued: one case of a table.
    void Restart() {
        driver = std::make_unique<TSerialDriver>(nullptr);
        // This drops the inside hook too, so a case has to set its hook after Restart.
        got = {};
        com1.rx.clear();
    }
    void ListenForPackets(std::int16_t packetSize) {
        // A positive size turns packet mode on, and the packet handler then gets the data;
        // SetPacketSize(-1) turns it off again.
        driver->SetPacketSize(packetSize);
        driver->SetOnReceivePacket([this](TObject* s, const void* p, std::int32_t n) { got(s, p, n); });
    }
    // Opens COM1 with a small input buffer, so that big queues are easy.
    void OpenCom1WithBuffer(std::uint16_t size) {
        driver->SetComPortInBufSize(size);
        OpenCom1();
    }
};

TEST_F(ReceiveTest, StreamWithNothingQueuedReadsNothing) {
    OpenCom1();
    ListenForData();
    Tick();
    EXPECT_TRUE(got.chunks.empty());
    // A count of zero ends the tick at the query, with no ReadFile after it.
    EXPECT_EQ(fake.CallNames(), std::vector<std::string>{"ClearCommError"});
    EXPECT_EQ(driver->PacketStartTick(), -1);
}

TEST_F(ReceiveTest, StreamDeliversWhatIsQueuedAsOneChunkFromTheBuffer) {
    OpenCom1();
    ListenForData();
    const Bytes data = Pattern(10);
    Queue(data);
    Tick();
    ASSERT_EQ(got.chunks.size(), 1u);
    EXPECT_EQ(got.chunks[0], data);
    EXPECT_EQ(got.pointers[0], driver->InputBuffer());
    EXPECT_EQ(got.senders[0], driver.get());
    EXPECT_TRUE(com1.rx.empty());
    EXPECT_EQ(driver->PacketStartTick(), -1);
}

TEST_F(ReceiveTest, StreamSplitsMoreThanTheBufferInOrderWithinTheTick) {
    struct Case {
        std::uint16_t bufferSize;
        std::size_t queued;
    };
    // The first two rows sit at the buffer size and one byte above it. 350 bytes through 100 take
    // at least four reads, and 5000 through 2048 at least three, all in one tick.
    const Case cases[] = {{100, 100}, {100, 101}, {100, 350}, {2048, 5000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.queued << " bytes through " << c.bufferSize);
        driver = std::make_unique<TSerialDriver>(nullptr);
        got = {};
        OpenCom1WithBuffer(c.bufferSize);
        ListenForData();
        const Bytes data = Pattern(c.queued, static_cast<std::uint8_t>(c.queued));
        Queue(data);
        Tick();
        for (std::size_t i = 0; i < got.chunks.size(); ++i) {
            EXPECT_LE(got.chunks[i].size(), c.bufferSize);
            EXPECT_EQ(got.pointers[i], driver->InputBuffer());
        }
        EXPECT_EQ(Concat(got.chunks), data);
        EXPECT_TRUE(com1.rx.empty());
    }
}

TEST_F(ReceiveTest, StreamTickIsBoundedByTheCountItStartedWith) {
    OpenCom1WithBuffer(100);
    ListenForData();
    // A line faster than the handler: every call brings 100 more bytes.
    const Bytes stream = Pattern(2000);
    std::size_t arrived = 250;
    Queue(Bytes(stream.begin(), stream.begin() + 250));
    // The hook feeds the next 100 bytes of stream, and arrived marks how far it has got. The tick
    // saw 250 at its start and spends them as 100, 100 and 50. Three calls bring 300 more, which
    // stay queued; without that bound the handler would keep its own tick going. The second tick
    // then completes all 550 in order.
    got.inside = [&] {
        Queue(Bytes(stream.begin() + arrived, stream.begin() + arrived + 100));
        arrived += 100;
    };
    Tick();
    EXPECT_EQ(got.Sizes(), (std::vector<std::size_t>{100, 100, 50}));
    EXPECT_EQ(com1.rx.size(), 300u) << "what came meanwhile waits for the next tick";
    got.inside = nullptr;
    Tick();
    EXPECT_EQ(Concat(got.chunks), Bytes(stream.begin(), stream.begin() + arrived));
}

TEST_F(ReceiveTest, StreamWithoutHandlerStillDrainsTheQueue) {
    OpenCom1();
    // With no handler the bytes are read and dropped, so a handler set later does not begin with
    // old data.
    Queue(Pattern(5000));
    Tick();
    EXPECT_TRUE(com1.rx.empty());
}

TEST_F(ReceiveTest, StreamStopsWhenTheHandlerClosesThePortOrSwitchesToPackets) {
    const std::pair<const char*, std::function<void(TSerialDriver&)>> cases[] = {
        {"closes", [](TSerialDriver& d) { d.ClosePort(); }},
        {"switches to packets", [](TSerialDriver& d) { d.SetPacketSize(8); }},
    };
    for (const auto& [what, action] : cases) {
        SCOPED_TRACE(what);
        Restart();
        OpenCom1WithBuffer(100);
        ListenForData();
        Queue(Pattern(350));
        // The init-capture copies action, since C++17 does not let a lambda capture a structured
        // binding directly. The driver has to look at its state again after each call: of 350
        // bytes, one chunk of 100 goes out and 250 stay queued, even though the tick had counted
        // them.
        got.inside = [&, action = action] { action(*driver); };
        Tick();
        EXPECT_EQ(got.Sizes(), std::vector<std::size_t>{100});
        EXPECT_EQ(fake.CountCalls("ReadFile"), 1);
        EXPECT_EQ(com1.rx.size(), 250u);
    }
}

TEST_F(ReceiveTest, AVanishedDeviceOrAFailedReadDeliversNothing) {
    OpenCom1();
    ListenForData();
    Queue(Pattern(10));
    com1.clearCommErrorFails = true;
    Tick();
    EXPECT_EQ(fake.CallNames(), std::vector<std::string>{"ClearCommError"});

    com1.clearCommErrorFails = false;
    // Now the query works and the read fails. One failed read ends the tick, and the ten bytes
    // stay queued, so the tick after the repair delivers them once.
    com1.readFails = true;
    fake.ClearCalls();
    Tick();
    EXPECT_EQ(fake.CallNames(), (std::vector<std::string>{"ClearCommError", "ReadFile"})) << "no retry storm";
    EXPECT_TRUE(got.chunks.empty());

    com1.readFails = false;
    Tick();
    EXPECT_EQ(Concat(got.chunks), Pattern(10));
}

TEST_F(ReceiveTest, AVanishedDeviceLeavesThePacketClockAlone) {
    OpenCom1();
    ListenForPackets(8);
    driver->SetPacketTimeout(200);
    fake.now = 1000;
    Queue(Pattern(3));
    Tick();
    com1.clearCommErrorFails = true;
    // 4000 ms have gone by against a time-out of 200, but without a count the tick cannot judge
    // the partial packet. It neither times it out nor restarts the clock, which stays at 1000.
    fake.now = 5000;
    fake.ClearCalls();
    Tick();
    EXPECT_EQ(fake.CallNames(), std::vector<std::string>{"ClearCommError"});
    EXPECT_EQ(driver->PacketStartTick(), 1000);
}

TEST_F(ReceiveTest, OtherMessagesAndTicksWhileClosedGoToTheDefaultProcedure) {
    struct Case {
        bool open;
        std::uint32_t msg;
    };
    const Case cases[] = {{false, platform::kWmTimer}, {true, 0x0010}, {true, 0x0001}, {false, 0x0400}};
    // The odd result tells the two paths apart: a message passed on returns 1234, while a tick
    // that the driver handles returns 0, as the next test shows.
    fake.defWindowProcResult = 1234;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "open " << c.open << " message " << c.msg);
        driver = std::make_unique<TSerialDriver>(nullptr);
        if (c.open) OpenCom1();
        Queue(Pattern(4));
        fake.ClearCalls();
        const auto w = static_cast<std::int64_t>(driver->NotifyWindow());
        EXPECT_EQ(fake.SendMessage(driver->NotifyWindow(), c.msg, 7, -9), 1234);
        ASSERT_EQ(fake.CallNames(), std::vector<std::string>{"DefWindowProc"});
        EXPECT_EQ(fake.calls[0].args, (std::vector<std::int64_t>{w, c.msg, 7, -9}));
        com1.rx.clear();
    }
}

TEST_F(ReceiveTest, ATimerMessageWithAnyIdentifierIsATickAndKeepsItsResult) {
    fake.defWindowProcResult = 1234;
    OpenCom1();
    ListenForData();
    Queue(Pattern(4));
    // Only the message decides, not the identifier 7 that comes with it.
    EXPECT_EQ(fake.SendMessage(driver->NotifyWindow(), platform::kWmTimer, 7), 0);
    EXPECT_EQ(fake.CountCalls("DefWindowProc"), 0);
    EXPECT_EQ(got.chunks.size(), 1u);
}

TEST_F(ReceiveTest, WholePacketsAreCutAndTheRestWaits) {
    struct Case {
        std::size_t queued;
        std::size_t packets;
        std::size_t left;
    };
    const Case cases[] = {{20, 2, 4}, {16, 2, 0}, {8, 1, 0}, {7, 0, 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.queued << " bytes");
        Restart();
        OpenCom1();
        ListenForPackets(8);
        fake.now = 100;
        const Bytes data = Pattern(c.queued);
        Queue(data);
        Tick();
        ASSERT_EQ(got.chunks.size(), c.packets);
        for (std::size_t i = 0; i < c.packets; ++i) {
            EXPECT_EQ(got.chunks[i], Bytes(data.begin() + 8 * i, data.begin() + 8 * (i + 1)));
            EXPECT_EQ(got.pointers[i], driver->InputBuffer());
        }
        EXPECT_EQ(com1.rx.size(), c.left);
        // Whole packets leave the clock alone; only a tick that finds a
        // partial packet with no clock running starts it.
        EXPECT_EQ(driver->PacketStartTick(), c.packets ? -1 : 100);
        fake.now = 150;
        Tick();
        // With 20 bytes the first tick cuts two packets and starts no clock, so the 4 left over
        // are timed from 150. With 7 bytes the clock has run since 100 and a second look must not
        // restart it, or a partial packet would never time out. With nothing left it stays at -1.
        EXPECT_EQ(driver->PacketStartTick(), c.left ? (c.packets ? 150 : 100) : -1);
    }
}

TEST_F(ReceiveTest, APartialPacketTimesOutOnlyStrictlyAfterPacketTimeout) {
    struct Case {
        const char* what;
        TPacketMode mode;
        std::int32_t timeout;
        std::uint32_t start, elapsed;
        bool delivered, read;
    };
    // The limit itself does not count as late: 200 ms waits and 201 acts. Both modes then empty
    // the queue and stop the clock, but only pmPass delivers the 3 bytes. A time-out of -1 waits
    // without end.
    const Case cases[] = {
        {"pass, at the limit", pmPass, 200, 1000, 200, false, false},
        {"pass, past it", pmPass, 200, 1000, 201, true, true},
        {"discard, at the limit", pmDiscard, 200, 1000, 200, false, false},
        {"discard, past it", pmDiscard, 200, 1000, 201, false, true},
        {"pass, clock wraps", pmPass, 200, 0xFFFFFF80u, 201, true, true},
        {"pass, clock wraps, at the limit", pmPass, 200, 0xFFFFFF80u, 200, false, false},
        {"no time-out", pmPass, -1, 1000, 1000000, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Restart();
        OpenCom1();
        ListenForPackets(8);
        driver->SetPacketTimeout(c.timeout);
        driver->SetPacketMode(c.mode);
        fake.now = c.start;
        const Bytes data = Pattern(3);
        Queue(data);
        Tick();
        ASSERT_EQ(driver->PacketStartTick(), static_cast<std::int32_t>(c.start)) << "timed from the first sight";
        // For the wrapping rows, 0xFFFFFF80 plus 201 comes out as 73, so the driver must take the
        // elapsed time as an unsigned difference. That start reads back as -128 from
        // PacketStartTick, so a negative value other than -1 is still a running clock.
        fake.now = c.start + c.elapsed;
        Tick();
        EXPECT_EQ(got.chunks, c.delivered ? std::vector<Bytes>{data} : std::vector<Bytes>{});
        EXPECT_EQ(com1.rx.empty(), c.read);
        EXPECT_EQ(driver->PacketStartTick(), c.read ? -1 : static_cast<std::int32_t>(c.start));
    }
}

TEST_F(ReceiveTest, EachWholePacketAdvancesTheClockByItsLineTime) {
    struct Case {
        TComPortBaudRate speed;
        std::int16_t packetSize;
        std::size_t packets;
        std::int32_t advance;
    };
    // Line time is ten bits a byte, rounded for each packet and then added up. Two packets of 8 at
    // 57600 baud give 1 + 1 = 2 ms, where 16 bytes taken together would be 2.78 and round to 3.
    // Likewise three packets of 4 at 110 baud give 3 x 364 = 1092, not 1091.
    const Case cases[] = {
        {br57600, 8, 1, 1}, {br57600, 8, 2, 2}, {br9600, 12, 1, 12}, {br9600, 36, 1, 38}, {br110, 4, 3, 3 * 364},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << BaudRateValue(c.speed) << " baud, " << c.packets << " x " << c.packetSize);
        Restart();
        driver->SetComPortSpeed(c.speed);
        OpenCom1();
        ListenForPackets(c.packetSize);
        fake.now = 1000;
        const Bytes data = Pattern(c.packets * c.packetSize + 3);
        // Three bytes alone come first, because a whole packet only advances a clock that is
        // already running.
        Queue(Bytes(data.begin(), data.begin() + 3));
        Tick();
        ASSERT_EQ(driver->PacketStartTick(), 1000);
        Queue(Bytes(data.begin() + 3, data.end()));
        fake.now = 1010;
        Tick();
        EXPECT_EQ(got.chunks.size(), c.packets);
        // The clock moves on from 1000 by the line time and does not jump to the current 1010, so
        // the 3 bytes left over keep the time already spent waiting.
        EXPECT_EQ(driver->PacketStartTick(), 1000 + c.advance);
        EXPECT_EQ(com1.rx.size(), 3u);
    }
}

TEST_F(ReceiveTest, APacketCompletedAfterItsTimeOutButBeforeATickSawItIsWhole) {
    OpenCom1();
    ListenForPackets(8);
    driver->SetPacketTimeout(200);
    driver->SetPacketMode(pmPass);
    const Bytes data = Pattern(8);
    Queue(Bytes(data.begin(), data.begin() + 3));
    Tick();
    // 500 ms is well past the limit of 200, but whole packets are cut before the time-out is
    // considered. The emptied queue then stops the clock.
    fake.Advance(500);
    Queue(Bytes(data.begin() + 3, data.end()));
    Tick();
    EXPECT_EQ(got.chunks, std::vector<Bytes>{data});
    EXPECT_EQ(driver->PacketStartTick(), -1);
}

TEST_F(ReceiveTest, AHandlerMayCloseThePortOrChangePacketSizeInsideTheLoop) {
    struct Case {
        const char* what;
        std::function<void(TSerialDriver&)> action;
        std::vector<std::size_t> sizes;
    };
    const Case cases[] = {
        {"closes the port", [](TSerialDriver& d) { d.ClosePort(); }, {8}},
        {"turns packets off", [](TSerialDriver& d) { d.SetPacketSize(-1); }, {8}},
        {"halves the packet size", [](TSerialDriver& d) { d.SetPacketSize(4); }, {8, 4, 4, 4, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Restart();
        OpenCom1();
        ListenForPackets(8);
        const Bytes data = Pattern(24);
        Queue(data);
        bool first = true;
        got.inside = [&] {
            // The exchange lets the action run in the first call only. After the size is halved,
            // the other 16 of the 24 bytes go out as four packets of 4 in the same tick; after a
            // close or a switch to the stream they stay queued.
            if (std::exchange(first, false)) c.action(*driver);
        };
        Tick();
        EXPECT_EQ(got.Sizes(), c.sizes);
        const Bytes delivered = Concat(got.chunks);
        EXPECT_EQ(delivered, Bytes(data.begin(), data.begin() + delivered.size())) << "in order, none twice";
        EXPECT_EQ(com1.rx.size(), data.size() - delivered.size());
        // In the rows that do not close the port the search ends at end(), the range is empty and
        // the check below passes by itself; it bites only for the closing row.
        const auto closed = std::find_if(fake.calls.begin(), fake.calls.end(),
                                         [](const platform::FakeCall& call) { return call.name == "CloseHandle"; });
        EXPECT_TRUE(std::none_of(closed, fake.calls.end(),
                                 [](const platform::FakeCall& call) { return call.name == "ReadFile"; }))
            << "no read once the handler closed the port";
    }
}

TEST_F(ReceiveTest, TicksInsideAHandlersNestedLoopDeliverBeforeItReturns) {
    OpenCom1();
    int depth = 0, deepest = 0;
    const Bytes first = Pattern(10), second = Pattern(5, 99);
    driver->SetOnReceiveData([&](TObject* s, const void* p, std::int32_t n) {
        ++depth;
        deepest = std::max(deepest, depth);
        // Recorded before the nested tick, which reads into the same input buffer and would
        // overwrite what p points to. It also puts first ahead of second in the record.
        got(s, p, n);
        // Only the first delivery starts a nested tick. The nested call already sees two chunks
        // and returns, which ends the recursion at depth 2.
        if (got.chunks.size() == 1) {
            Queue(second);
            fake.FireTimers();  // as a modal dialog's message loop would
        }
        --depth;
    });
    Queue(first);
    Tick();
    EXPECT_EQ(got.chunks, (std::vector<Bytes>{first, second}));
    EXPECT_EQ(deepest, 2);
}

TEST(SerialModuleTest, PacketTransferTimeRoundsHalvesToEven) {
    struct Case {
        TComPortBaudRate speed;
        std::int32_t count, ms;
    };
    // The time is count x 10 x 1000 / baud. At 9600 baud, 12 bytes give 12.5 and round down to 12,
    // 36 give 37.5 and round up to 38, and 60 give 62.5 and go to 62. A negative count mirrors
    // this, -12.5 becoming -12, and one byte at 57600 baud rounds to 0 ms.
    const Case cases[] = {
        {br57600, 100, 17}, {br57600, 1, 0}, {br110, 1, 91},    {br9600, 12, 12},  {br9600, 36, 38},
        {br9600, 60, 62},   {br9600, 0, 0},  {br9600, -12, -12}, {br1200, 3, 25},  {br115200, 32767, 2844},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PacketTransferTime(c.speed, c.count), c.ms) << c.count << " at " << BaudRateValue(c.speed);
}
