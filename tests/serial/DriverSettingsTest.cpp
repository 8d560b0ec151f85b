// Settings and port lifetime: opening, the device control block, purging,
// closing, and what each property assignment does.
#include <functional>
#include <string>

#include "tests/serial/DriverFixture.h"

using platform::FakeCall;

namespace {

// Drops the version queries from a list of call names, so a test can pin the order of the device
// calls without fixing how often, or where among them, the driver asks for the system version. The
// list is taken by value, so the fake's own record stays whole.
std::vector<std::string> WithoutVersionQueries(std::vector<std::string> names) {
    std::erase(names, "GetVersionEx");
    return names;
}

}  // namespace

TEST_F(DriverTest, OpensThisSystemsConfigurationWithExactCallsAndValues) {
    driver->SetComPort(pnCOM1);
    driver->SetComPortSpeed(br57600);
    EXPECT_TRUE(fake.CallNames().size() == 1 && fake.calls[0].name == "CreateHiddenWindow")
        << "assignments while closed reach no device";
    // From here the record holds only what OpenPort does, so index 0 below is CreateFile.
    fake.ClearCalls();

    ASSERT_TRUE(driver->OpenPort());
    ASSERT_TRUE(driver->IsOpen());
    const platform::Handle h = driver->ComHandle();
    EXPECT_GE(h, 0x100);
    const auto w = static_cast<std::int64_t>(driver->NotifyWindow());

    // The order is part of the check: the line is configured and purged before the queue sizes and
    // time-outs are set, and the polling timer starts last, when the port is ready to be read.
    EXPECT_EQ(WithoutVersionQueries(fake.CallNames()),
              (std::vector<std::string>{"CreateFile", "SetCommState", "PurgeComm", "SetupComm", "SetCommTimeouts",
                                        "SetTimer"}));
    EXPECT_EQ(fake.calls[0].text, "\\\\.\\COM1");
    // After the handle come speed, flag word, XON and XOFF limits, data bits, parity code,
    // stop-bit code and the XON and XOFF characters. The limits are a quarter of the input size:
    // 2048 / 4 = 512.
    EXPECT_EQ(LastArgs("SetCommState"),
              (std::vector<std::int64_t>{h, 57600, 0x1011, 512, 512, 8, 0, 0, 17, 19}));
    // 0xF joins the input flags 0xA and the output flags 0x5, so opening discards whatever was
    // queued both ways.
    EXPECT_EQ(LastArgs("PurgeComm"), (std::vector<std::int64_t>{h, 0xF}));
    EXPECT_EQ(LastArgs("SetupComm"), (std::vector<std::int64_t>{h, 2048, 2048}));
    // Interval 1, read multiplier 0 and constant 1, write multiplier 0 and constant 1: a read or
    // write waits about a millisecond whatever its size, so a poll or a send pass is not held up
    // for long.
    EXPECT_EQ(LastArgs("SetCommTimeouts"), (std::vector<std::int64_t>{h, 1, 0, 1, 0, 1}));
    EXPECT_EQ(LastArgs("SetTimer"), (std::vector<std::int64_t>{w, 1, 50}));
    EXPECT_EQ(com1.dcb.DCBlength, platform::kDcbLength);
    EXPECT_EQ(com1.dcb.ErrorChar, 0);
    EXPECT_EQ(com1.dcb.EofChar, 0);
    EXPECT_EQ(com1.dcb.EvtChar, 0);
    EXPECT_TRUE(fake.TimerActive(driver->NotifyWindow(), 1));
}

TEST_F(DriverTest, DeviceNameAndSpeedFollowTheProperties) {
    struct Case {
        std::function<void(TSerialDriver&)> setup;
        std::string name;
        std::int64_t baud;
    };
    // The `\\.\` prefix is used for all port numbers. Windows needs it from COM10 upwards, where
    // the bare name does not open.
    const Case cases[] = {
        {[](TSerialDriver&) {}, "\\\\.\\COM2", 9600},  // a fresh driver's defaults
        {[](TSerialDriver& d) { d.SetComPort(pnCOM16); }, "\\\\.\\COM16", 9600},
        {[](TSerialDriver& d) { d.SetComPort(pnCOM10); d.SetComPortSpeed(br110); }, "\\\\.\\COM10", 110},
        {[](TSerialDriver& d) { d.SetComPortSpeed(br14400); }, "\\\\.\\COM2", 14400},
        {[](TSerialDriver& d) { d.SetComPortSpeed(br56000); }, "\\\\.\\COM2", 56000},
        {[](TSerialDriver& d) { d.SetComPortSpeed(br115200); }, "\\\\.\\COM2", 115200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A driver local to the loop closes its port at the end of each round, so the next case
        // can open the same device name, and each starts from the defaults.
        TSerialDriver d(nullptr);
        c.setup(d);
        // Cleared after setup so that the window made by the constructor does not take index 0.
        fake.ClearCalls();
        ASSERT_TRUE(d.OpenPort());
        EXPECT_EQ(fake.calls[0].text, c.name);
        EXPECT_EQ(LastArg("SetCommState", 1), c.baud);
    }
}

TEST_F(DriverTest, FlagWordFollowsHandshakingAndDtr) {
    struct Case {
        TComPortHwHandshaking hw;
        TComPortSwHandshaking sw;
        bool dtr;
        std::uint32_t flags;
    };
    // Each choice adds its own bits to the constant 0x0001: DTR 0x0010, hhNONERTSON 0x1000,
    // hhRTSCTS 0x2004 and XON/XOFF 0x0300. The last row adds up as 0x0001 + 0x0010 + 0x2004 +
    // 0x0300 = 0x2315.
    const Case cases[] = {
        {hhNONE, shNONE, false, 0x0001},          {hhNONE, shNONE, true, 0x0011},
        {hhNONERTSON, shNONE, false, 0x1001},     {hhNONERTSON, shNONE, true, 0x1011},
        {hhRTSCTS, shNONE, false, 0x2005},        {hhRTSCTS, shNONE, true, 0x2015},
        {hhNONE, shXONXOFF, false, 0x0301},       {hhNONE, shXONXOFF, true, 0x0311},
        {hhNONERTSON, shXONXOFF, false, 0x1301},  {hhNONERTSON, shXONXOFF, true, 0x1311},
        {hhRTSCTS, shXONXOFF, false, 0x2305},     {hhRTSCTS, shXONXOFF, true, 0x2315},
    };
    OpenCom1();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "hw " << int(c.hw) << " sw " << int(c.sw) << " dtr " << c.dtr);
        // DTR is a plain store: it counts from the next application, which
        // the handshaking assignments below trigger.
        driver->SetEnableDTROnOpen(c.dtr);
        // Each of the two assignments applies the settings by itself, so the device passes through
        // a mix of the old and new handshaking; only the state after the second is checked.
        driver->SetComPortHwHandshaking(c.hw);
        driver->SetComPortSwHandshaking(c.sw);
        EXPECT_EQ(com1.dcb.Flags, c.flags);
        EXPECT_EQ(com1.dcb.XonChar, 17);
        EXPECT_EQ(com1.dcb.XoffChar, 19);
    }
}

TEST_F(DriverTest, CharacterFormatMapsOrdinals) {
    struct Case {
        TComPortDataBits bits;
        TComPortParity parity;
        TComPortStopBits stop;
        std::uint8_t byteSize, parityValue, stopValue;
    };
    // The device codes differ from the counts they stand for: one stop bit is 0, one and a half is
    // 1, two is 2. Data bits are passed as the real number, 5 to 8.
    const Case cases[] = {
        {db5BITS, ptODD, sb1HALFBITS, 5, 1, 1},
        {db6BITS, ptEVEN, sb2BITS, 6, 2, 2},
        {db7BITS, ptMARK, sb1BITS, 7, 3, 0},
        {db8BITS, ptSPACE, sb2BITS, 8, 4, 2},
    };
    OpenCom1();
    for (const Case& c : cases) {
        driver->SetComPortDataBits(c.bits);
        driver->SetComPortParity(c.parity);
        driver->SetComPortStopBits(c.stop);
        EXPECT_EQ(com1.dcb.ByteSize, c.byteSize);
        EXPECT_EQ(com1.dcb.Parity, c.parityValue);
        EXPECT_EQ(com1.dcb.StopBits, c.stopValue);
        // Parity is generated, never checked on input.
        EXPECT_EQ(com1.dcb.Flags & platform::kDcbParityCheck, 0u);
    }
}

TEST_F(DriverTest, XonLimDependsOnPlatformAndVersion) {
    struct Case {
        std::uint16_t inBufSize;
        std::uint32_t platformId, major, minor;
        bool versionFails;
        std::uint16_t xonLim;
    };
    constexpr std::uint32_t W95 = platform::kPlatformWindows, NT = platform::kPlatformNt,
                            W32S = platform::kPlatformWin32s;
    // The limit is a quarter of the input size, rounded down, and is capped at 4096 only on NT
    // from version 4. So 16388 / 4 = 4097 stays on Windows 95 but becomes 4096 on NT 4, and 20000
    // gives 5000 on NT 3.51. When the version query fails, or the platform is unknown, no cap
    // applies. The sizes 16387 and 16388 sit on either side of the point where the cap starts to
    // matter.
    const Case cases[] = {
        {2048, NT, 5, 0, false, 512},    {2048, W95, 4, 10, false, 512},   {20000, W95, 4, 10, false, 5000},
        {20000, NT, 3, 51, false, 5000}, {20000, NT, 4, 0, false, 4096},   {20000, NT, 5, 1, false, 4096},
        {16387, W95, 4, 0, false, 4096}, {16387, NT, 4, 0, false, 4096},   {16388, W95, 4, 0, false, 4097},
        {16388, NT, 4, 0, false, 4096},  {20000, W32S, 4, 0, false, 5000}, {20000, 7, 4, 0, false, 5000},
        {20000, NT, 4, 0, true, 5000},   {65535, NT, 3, 51, false, 16383},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.inBufSize << " platform " << c.platformId << " " << c.major << "."
                                        << c.minor << (c.versionFails ? " failing" : ""));
        // The version has to be in place before OpenPort, since the driver asks for it while it
        // applies the settings.
        fake.version.dwPlatformId = c.platformId;
        fake.version.dwMajorVersion = c.major;
        fake.version.dwMinorVersion = c.minor;
        fake.versionFails = c.versionFails;
        TSerialDriver d(nullptr);
        d.SetComPort(pnCOM1);
        d.SetComPortInBufSize(c.inBufSize);
        ASSERT_TRUE(d.OpenPort());
        EXPECT_EQ(com1.dcb.XonLim, c.xonLim);
        EXPECT_EQ(com1.dcb.XoffLim, c.xonLim);
    }
}

TEST_F(DriverTest, PlatformAndVersionAreAskedAnewAtEachApplication) {
    // Set while the port is closed, as the input size is frozen once it is open.
    driver->SetComPortInBufSize(20000);
    fake.version = {platform::kVersionInfoSize, 4, 10, 0, platform::kPlatformWindows};
    OpenCom1();
    EXPECT_EQ(com1.dcb.XonLim, 5000);
    fake.version = {platform::kVersionInfoSize, 4, 0, 1381, platform::kPlatformNt};
    // Any line setting would do: it applies the whole block again, and with it a new version
    // query, which now finds NT 4 and caps 5000 to 4096.
    driver->SetComPortSpeed(br57600);
    EXPECT_EQ(com1.dcb.XonLim, 4096);
}

TEST(SerialModuleTest, PlatformTagAndVersionFromTheVersionQuery) {
    struct Case {
        std::uint32_t platformId, major, minor;
        bool fails;
        std::string tag;
        std::int32_t version;
    };
    const Case cases[] = {
        {0, 3, 11, false, "W32S", 0x3000B}, {1, 4, 90, false, "W95", 0x4005A}, {2, 4, 0, false, "WNT", 0x40000},
        {2, 5, 0, false, "WNT", 0x50000},   {3, 6, 2, false, "", 0x60002},     {2, 5, 0, true, "??", 0},
        {2, 0x12345, 0x10001, false, "WNT", 0x23450001},
    };
    // Declared before the guard, so the fake is destroyed after it and outlives its use as the
    // installed services.
    platform::FakeServices fake;
    platform::ScopedServices guard(fake);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        fake.version = {platform::kVersionInfoSize, c.major, c.minor, 0, c.platformId};
        fake.versionFails = c.fails;
        fake.ClearCalls();
        EXPECT_EQ(GetPlatformTag(), c.tag);
        EXPECT_EQ(GetOSVersion(), c.version);
        // Two calls for two functions: each makes its own query and nothing is kept between them.
        ASSERT_EQ(fake.CountCalls("GetVersionEx"), 2);
        // 148 is the structure size the caller has to fill in beforehand: five 4-byte fields and a
        // text of 128 characters.
        EXPECT_EQ(fake.calls[0].args, std::vector<std::int64_t>{148});
    }
}

TEST(SerialModuleTest, BaudRateValues) {
    const std::int32_t expected[] = {110,   300,   600,   1200,  2400,  4800,  9600,
                                     14400, 19200, 38400, 56000, 57600, 115200};
    for (int i = 0; i <= br115200; ++i) EXPECT_EQ(BaudRateValue(TComPortBaudRate(i)), expected[i]) << i;
    // Ordinals past the end of the list fall back to the highest speed instead of reading beyond a
    // table.
    EXPECT_EQ(BaudRateValue(TComPortBaudRate(13)), 115200);
    EXPECT_EQ(BaudRateValue(TComPortBaudRate(255)), 115200);
}

TEST_F(DriverTest, SecondOpenWhileOpenDoesNothing) {
    OpenCom1();
    // Queued after the first open, because opening purges the input; a second open that did any
    // work would empty it again.
    com1.rx = {1, 2, 3};
    const platform::Handle h = driver->ComHandle();
    EXPECT_TRUE(driver->OpenPort());
    EXPECT_TRUE(fake.calls.empty());
    EXPECT_EQ(driver->ComHandle(), h);
    EXPECT_EQ(com1.rx.size(), 3u) << "nothing purged";
}

TEST_F(DriverTest, FailedOpenLeavesThePortClosedAndCanBeRetried) {
    struct Case {
        const char* why;
        std::function<void()> refuse, allow;
    };
    // A second driver on the same port; the device can be held by one handle at a time, so while
    // this one is open the other is refused.
    TSerialDriver holder(nullptr);
    holder.SetComPort(pnCOM1);
    const Case cases[] = {
        {"no such device", [&] { com1.exists = false; }, [&] { com1.exists = true; }},
        {"access refused", [&] { com1.openRefused = true; }, [&] { com1.openRefused = false; }},
        {"held by another driver", [&] { ASSERT_TRUE(holder.OpenPort()); }, [&] { holder.ClosePort(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        c.refuse();
        driver->SetComPort(pnCOM1);
        // Cleared after the refusal is set up, as in the third case that step opens the holder and
        // records calls of its own.
        fake.ClearCalls();
        EXPECT_FALSE(driver->OpenPort());
        EXPECT_FALSE(driver->IsOpen());
        // A failed open leaves the invalid-handle value, whereas ClosePort on an open port leaves
        // 0. Both mean closed, so code that tests the handle has to treat the two alike.
        EXPECT_EQ(driver->ComHandle(), platform::kInvalidHandle);
        EXPECT_EQ(fake.CallNames(), std::vector<std::string>{"CreateFile"});
        EXPECT_FALSE(fake.TimerActive(driver->NotifyWindow(), 1));

        fake.ClearCalls();
        // These three have to check for the invalid handle as well as for 0; the handle value also
        // stays as it was, since closing a port that is not open does nothing.
        driver->ClosePort();
        driver->FlushBuffers(true, true);
        driver->ApplyComSettings();
        EXPECT_TRUE(fake.calls.empty()) << "a closed port reaches no device";
        EXPECT_EQ(driver->ComHandle(), platform::kInvalidHandle);

        c.allow();
        EXPECT_TRUE(driver->OpenPort());
        // Closed again so that the next case starts with a free device; in the third case the
        // holder has to be able to open it.
        driver->ClosePort();
    }
}

TEST_F(DriverTest, ClosePortStopsTheTimerAndReleasesTheDevice) {
    OpenCom1();
    const platform::Handle h = driver->ComHandle();
    const auto w = static_cast<std::int64_t>(driver->NotifyWindow());
    driver->ClosePort();
    // The timer goes first, so no polling tick can come due for a handle that has been released.
    ASSERT_EQ(fake.CallNames(), (std::vector<std::string>{"KillTimer", "CloseHandle"}));
    EXPECT_EQ(fake.calls[0].args, (std::vector<std::int64_t>{w, 1}));
    EXPECT_EQ(fake.calls[1].args, std::vector<std::int64_t>{h});
    EXPECT_EQ(driver->ComHandle(), 0);
    EXPECT_FALSE(com1.open);
    EXPECT_TRUE(fake.timers.empty());

    fake.ClearCalls();
    driver->ClosePort();
    EXPECT_TRUE(fake.calls.empty());
    // The port number can change now, and the next open uses it.
    driver->SetComPort(pnCOM3);
    EXPECT_TRUE(driver->OpenPort());
    EXPECT_EQ(LastText("CreateFile"), "\\\\.\\COM3");
}

TEST_F(DriverTest, DestructionClosesThePortThenDestroysTheWindow) {
    OpenCom1();
    // Taken before the reset, since the driver is gone when the window is looked up below.
    const platform::WindowHandle w = driver->NotifyWindow();
    driver.reset();
    // The window goes last because the timer belongs to it: KillTimer still needs a live window.
    EXPECT_EQ(fake.CallNames(), (std::vector<std::string>{"KillTimer", "CloseHandle", "DestroyWindow"}));
    EXPECT_FALSE(fake.WindowExists(w));
    EXPECT_FALSE(com1.open);
}

TEST_F(DriverTest, FrozenPropertiesIgnoreAssignmentsWhileOpen) {
    OpenCom1();
    // The pointer is kept to show that the ignored size change did not allocate a new buffer
    // either.
    const std::uint8_t* buffer = driver->InputBuffer();
    driver->SetComPort(pnCOM5);
    driver->SetComPortInBufSize(100);
    driver->SetComPortOutBufSize(100);
    EXPECT_TRUE(fake.calls.empty());
    EXPECT_EQ(driver->ComPort(), pnCOM1);
    EXPECT_EQ(driver->ComPortInBufSize(), 2048);
    EXPECT_EQ(driver->ComPortOutBufSize(), 2048);
    EXPECT_EQ(driver->InputBuffer(), buffer);
    EXPECT_TRUE(driver->IsOpen());

    driver->ClosePort();
    driver->SetComPortInBufSize(100);
    driver->SetComPortOutBufSize(300);
    EXPECT_EQ(driver->ComPortInBufSize(), 100);
    EXPECT_EQ(driver->ComPortOutBufSize(), 300);
    fake.ClearCalls();
    ASSERT_TRUE(driver->OpenPort());
    // Argument 1 is the input size and argument 2 the output size; both reach the device only at
    // this next open.
    EXPECT_EQ(LastArg("SetupComm", 1), 100);
    EXPECT_EQ(LastArg("SetupComm", 2), 300);
}

TEST_F(DriverTest, LineSettingsReapplyAndPurgeEvenForTheSameValue) {
    // Each entry assigns the value the property already has, so a setter that skipped unchanged
    // values would make no calls and fail the list below.
    const std::pair<const char*, std::function<void(TSerialDriver&)>> setters[] = {
        {"speed", [](TSerialDriver& d) { d.SetComPortSpeed(d.ComPortSpeed()); }},
        {"data bits", [](TSerialDriver& d) { d.SetComPortDataBits(d.ComPortDataBits()); }},
        {"stop bits", [](TSerialDriver& d) { d.SetComPortStopBits(d.ComPortStopBits()); }},
        {"parity", [](TSerialDriver& d) { d.SetComPortParity(d.ComPortParity()); }},
        {"hardware handshaking", [](TSerialDriver& d) { d.SetComPortHwHandshaking(d.ComPortHwHandshaking()); }},
        {"software handshaking", [](TSerialDriver& d) { d.SetComPortSwHandshaking(d.ComPortSwHandshaking()); }},
    };
    OpenCom1();
    const platform::Handle h = driver->ComHandle();
    for (const auto& [what, assign] : setters) {
        SCOPED_TRACE(what);
        // Unread input is lost at each of these assignments, so code using the driver should
        // expect to lose bytes when it changes a line setting on a running connection.
        Queue({1, 2, 3});
        fake.ClearCalls();
        assign(*driver);
        EXPECT_EQ(WithoutVersionQueries(fake.CallNames()),
                  (std::vector<std::string>{"SetCommState", "PurgeComm", "SetupComm"}));
        EXPECT_EQ(LastArgs("PurgeComm"), (std::vector<std::int64_t>{h, 0xF}));
        EXPECT_TRUE(com1.rx.empty()) << "the input queue is purged";
    }
}

TEST_F(DriverTest, FlushBuffersPurgesTheAskedQueuesAndForgetsThePartialPacket) {
    // Input adds 0xA and output 0x5. With neither asked, PurgeComm is still called with 0, and the
    // partial packet is forgotten all the same.
    const std::tuple<bool, bool, std::int64_t> cases[] = {
        {true, true, 0xF}, {true, false, 0xA}, {false, true, 0x5}, {false, false, 0x0}};
    OpenCom1();
    driver->SetPacketSize(8);
    for (const auto& [in, out, flags] : cases) {
        Queue({1, 2, 3});
        // Three bytes are fewer than the packet size of 8, so the tick leaves them queued and only
        // notes when the packet began.
        Tick();  // starts the packet clock
        ASSERT_NE(driver->PacketStartTick(), -1);
        fake.ClearCalls();
        driver->FlushBuffers(in, out);
        ASSERT_EQ(fake.CallNames(), std::vector<std::string>{"PurgeComm"});
        EXPECT_EQ(fake.calls[0].args[1], flags);
        EXPECT_EQ(driver->PacketStartTick(), -1);
        EXPECT_EQ(com1.rx.empty(), in);
        // Where the input was not purged the three bytes are still there; left in place, the next
        // round would make six of them.
        com1.rx.clear();
    }
}

TEST_F(DriverTest, PacketSizeRule) {
    struct Case {
        std::uint16_t inBufSize;
        std::int16_t value;
        std::int16_t packetSize;
        std::uint16_t resultingInBufSize;
    };
    // A value of 0 or less turns packets off and is stored as -1. A packet larger than the input
    // buffer grows the buffer to twice the packet: 2048 is kept for 2048, but 2049 gives 4098. The
    // largest value, 32767, doubles to 65534 and still fits the 16-bit size.
    const Case cases[] = {
        {2048, 0, -1, 2048},      {2048, -5, -1, 2048},      {2048, 1, 1, 2048},     {2048, 1024, 1024, 2048},
        {2048, 2048, 2048, 2048}, {2048, 2049, 2049, 4098},  {2048, 3000, 3000, 6000}, {0, 1, 1, 2},
        {2048, 32767, 32767, 65534},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.inBufSize << " / " << c.value);
        TSerialDriver d(nullptr);
        d.SetComPortInBufSize(c.inBufSize);
        d.SetPacketSize(c.value);
        EXPECT_EQ(d.PacketSize(), c.packetSize);
        EXPECT_EQ(d.ComPortInBufSize(), c.resultingInBufSize);
    }
}

TEST_F(DriverTest, PacketSizeGrowsTheBufferEvenWhileOpenAndTheQueueAtTheNextApplication) {
    OpenCom1();
    driver->SetPacketSize(3000);
    EXPECT_EQ(driver->ComPortInBufSize(), 6000);
    // Only the driver's own buffer grows at this point. The device queue keeps its old size until
    // the settings are next applied, as the speed change further down does.
    EXPECT_TRUE(fake.calls.empty());
    // The grown buffer takes a whole packet (ASan checks the size).
    const Bytes packet = Pattern(3000);
    Queue(packet);
    Bytes got;
    // The bytes are copied inside the handler, so the check does not depend on the driver's buffer
    // after the handler returns.
    driver->SetOnReceivePacket([&](TObject*, const void* p, std::int32_t n) {
        got.assign(static_cast<const std::uint8_t*>(p), static_cast<const std::uint8_t*>(p) + n);
    });
    Tick();
    EXPECT_EQ(got, packet);
    driver->SetComPortSpeed(br57600);
    EXPECT_EQ(LastArg("SetupComm", 1), 6000);
}

TEST_F(DriverTest, InputSizeRuleKeepsRoomForAPacket) {
    driver->SetPacketSize(300);
    driver->SetComPortInBufSize(100);
    // 100 bytes could not hold a packet of 300, so the size becomes twice the packet, 600. A size
    // of 1000 is large enough and is kept as asked.
    EXPECT_EQ(driver->ComPortInBufSize(), 600);
    driver->SetComPortInBufSize(1000);
    EXPECT_EQ(driver->ComPortInBufSize(), 1000);
    EXPECT_EQ(driver->PacketSize(), 300);
}

TEST_F(DriverTest, PacketTimeoutRule) {
    // Zero or less turns the time-out off, stored as -1. A value shorter than the polling delay,
    // 50 by default, could run out between two polls, so it is raised to the delay plus 150: 30
    // and 49 both give 200. From 50 upwards the value is kept.
    const std::pair<std::int32_t, std::int32_t> cases[] = {{0, -1}, {-3, -1}, {30, 200}, {49, 200},
                                                           {50, 50}, {51, 51}, {500, 500}};
    for (const auto& [value, stored] : cases) {
        driver->SetPacketTimeout(value);
        EXPECT_EQ(driver->PacketTimeout(), stored) << value;
    }
}

TEST_F(DriverTest, PollingDelayRearmsTheTimerOnlyWhenItChangesWhileOpen) {
    driver->SetComPortPollingDelay(50);
    driver->SetComPortPollingDelay(70);
    EXPECT_EQ(fake.CountCalls("SetTimer") + fake.CountCalls("KillTimer"), 0) << "closed: no timer";
    EXPECT_EQ(driver->ComPortPollingDelay(), 70);

    OpenCom1();
    // Assigning the delay already in force leaves the timer alone, so the running period is not
    // started afresh.
    driver->SetComPortPollingDelay(70);
    EXPECT_TRUE(fake.calls.empty());

    const auto w = static_cast<std::int64_t>(driver->NotifyWindow());
    driver->SetComPortPollingDelay(100);
    // The old timer is removed before the new one is set under the same number, so the window
    // keeps a single polling timer.
    ASSERT_EQ(fake.CallNames(), (std::vector<std::string>{"KillTimer", "SetTimer"}));
    EXPECT_EQ(fake.calls[0].args, (std::vector<std::int64_t>{w, 1}));
    EXPECT_EQ(fake.calls[1].args, (std::vector<std::int64_t>{w, 1, 100}));
    EXPECT_EQ(fake.timers.at({driver->NotifyWindow(), 1}), 100u);
}

TEST_F(DriverTest, PacketTimeoutOnlyGrowsThroughTheDelay) {
    driver->SetPacketTimeout(80);
    EXPECT_EQ(driver->PacketTimeout(), 80);
    driver->SetComPortPollingDelay(100);
    // 80 is shorter than the new delay of 100, so it becomes 100 + 150 = 250. Lowering the delay
    // again does not bring back 80, because the earlier value is not kept.
    EXPECT_EQ(driver->PacketTimeout(), 250);
    driver->SetComPortPollingDelay(50);
    EXPECT_EQ(driver->PacketTimeout(), 250);
    driver->SetPacketTimeout(-1);
    driver->SetComPortPollingDelay(100);
    // A time-out that is off stays off; -1 must not be taken for a value shorter than the delay.
    EXPECT_EQ(driver->PacketTimeout(), -1);
}
