// Line settings as the far side of the kernel sees them: tcgetattr on a
// descriptor of the pseudo-terminal's slave that the test holds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include "platform/linux/CustomSpeed.h"
#include "platform/linux/LineSettings.h"
#include "tests/platform/PtyDeviceFixture.h"

namespace {

using platform::DeviceControlBlock;

// The test keeps its own descriptor of the slave beside the handle that the backend opened.
// Terminal settings belong to the terminal and not to a descriptor, so whatever SetCommState does
// through handle_ can be read back through slave_.
class LineSettingsTest : public PtyDeviceTest {
protected:
    void SetUp() override {
        PtyDeviceTest::SetUp();
        // Opened before the backend sets TIOCEXCL on the device.
        slave_ = open(pty_.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(slave_, 0);
        handle_ = services_->CreateFile(kCom1);
        ASSERT_GT(handle_, 0);
    }
    // gtest runs this even after an assertion in SetUp has failed, so slave_ may still be -1 here.
    void TearDown() override {
        if (slave_ >= 0) close(slave_);
    }
    // A function that returns a value cannot use ASSERT, so a failed tcgetattr is recorded and the
    // caller gets the zeroed termios.
    termios Current() const {
        termios t{};
        EXPECT_EQ(tcgetattr(slave_, &t), 0);
        return t;
    }

    int slave_ = -1;
    platform::Handle handle_ = platform::kInvalidHandle;
};

// Built on the base fixture, because the terminal has to be put into its cooked state before the
// backend opens it, and LineSettingsTest opens it in SetUp.
TEST_F(PtyDeviceTest, OpenStopsEchoAndTranslationAtOnce) {
    const int slave = open(pty_.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(slave, 0);
    termios cooked{};
    ASSERT_EQ(tcgetattr(slave, &cooked), 0);
    // Each flag checked below is set first; otherwise a flag that was clear from the start would
    // pass for one cleared by the open.
    cooked.c_lflag |= ECHO | ICANON | ISIG;
    cooked.c_iflag |= ICRNL;
    cooked.c_oflag |= OPOST | ONLCR;
    // Differs from the 57600 of DriverDcb, so a speed applied at the open would show.
    cfsetospeed(&cooked, B9600);
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &cooked), 0);
    const platform::Handle h = services_->CreateFile(kCom1);
    ASSERT_GT(h, 0);
    termios t{};
    ASSERT_EQ(tcgetattr(slave, &t), 0);
    EXPECT_EQ(t.c_lflag & (ECHO | ICANON | ISIG), 0u);
    EXPECT_EQ(t.c_iflag & ICRNL, 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(cfgetospeed(&t), speed_t{B9600});  // the speed waits for the settings
    close(slave);
}

TEST_F(LineSettingsTest, DriverSettingsGiveRaw8N1At57600) {
    ASSERT_TRUE(services_->SetCommState(handle_, DriverDcb()));
    const termios t = Current();
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP | IXON | IXOFF | INPCK), 0u);
    // CS8 alone under this mask means 8 data bits, no parity, one stop bit and no RTS/CTS
    // handshake, all in one comparison.
    EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS), tcflag_t{CS8});
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), tcflag_t{CLOCAL | CREAD});
    // With both at 0 a read returns at once with what has arrived, even if that is nothing.
    EXPECT_EQ(t.c_cc[VMIN], 0);
    EXPECT_EQ(t.c_cc[VTIME], 0);
    EXPECT_EQ(cfgetospeed(&t), speed_t{B57600});
}

// The termios of every character format; a pseudo-terminal carries only 8
// data bits without parity, so these are checked on the settings themselves.
TEST(LineTermiosTest, CharacterFormats) {
    // termios has one flag for more than one stop bit, so 1.5 and 2 both expect CSTOPB. With
    // CMSPAR set, PARODD chooses mark parity and its absence space parity.
    const struct {
        std::uint8_t byteSize, parity, stopBits;
        tcflag_t cflag;  // under CSIZE | PARENB | PARODD | CMSPAR | CSTOPB
    } cases[] = {
        {8, platform::kNoParity, platform::kOneStopBit, CS8},
        {7, platform::kEvenParity, platform::kOneStopBit, CS7 | PARENB},
        {6, platform::kOddParity, platform::kTwoStopBits, CS6 | PARENB | PARODD | CSTOPB},
        {5, platform::kMarkParity, platform::kOne5StopBits, CS5 | PARENB | PARODD | CMSPAR | CSTOPB},
        {8, platform::kSpaceParity, platform::kTwoStopBits, CS8 | PARENB | CMSPAR | CSTOPB},
        {7, platform::kNoParity, platform::kOneStopBit, CS7},
    };
    termios start{};
    start.c_cflag = CS7 | PARENB | PARODD | CMSPAR | CSTOPB;  // every bit that a format may clear
    // Every row begins from the same full set of flags. For 8 data bits without parity, PARENB,
    // PARODD, CMSPAR and CSTOPB must all go; for 5 data bits, CS7 must be replaced and not merely
    // or-ed with CS5, which is zero on Linux.
    for (const auto& c : cases) {
        DeviceControlBlock dcb = DriverDcb();
        dcb.ByteSize = c.byteSize;
        dcb.Parity = c.parity;
        dcb.StopBits = c.stopBits;
        const std::optional<termios> t = platform::LineTermios(start, dcb);
        ASSERT_TRUE(t.has_value());
        EXPECT_EQ(t->c_cflag & (CSIZE | PARENB | PARODD | CMSPAR | CSTOPB), c.cflag)
            << int(c.byteSize) << " bits, parity " << int(c.parity) << ", stop " << int(c.stopBits);
    }
}

// Two stop bits are accepted first, so the later refusal is due to the 7 data bits and even
// parity. POSIX lets tcsetattr succeed when only part of the settings took, so its return value
// alone would not show such a refusal.
TEST_F(LineSettingsTest, FormatsTheDeviceCannotCarryAreRefused) {
    DeviceControlBlock dcb = DriverDcb();
    dcb.StopBits = platform::kTwoStopBits;
    ASSERT_TRUE(services_->SetCommState(handle_, dcb));
    EXPECT_EQ(Current().c_cflag & CSTOPB, tcflag_t{CSTOPB});
    dcb.ByteSize = 7;
    dcb.Parity = platform::kEvenParity;
    EXPECT_FALSE(services_->SetCommState(handle_, dcb));
}

// 14400 and 56000 have no B constant on Linux and need the custom way. LineSpeed gives the rate as
// a plain number, so standard and custom speeds are checked alike.
TEST_F(LineSettingsTest, EverySpeedOfTheDriverIncludingCustomOnes) {
    for (const std::uint32_t baud : {110u, 300u, 600u, 1200u, 2400u, 4800u, 9600u, 14400u, 19200u, 38400u, 56000u,
                                     57600u, 115200u}) {
        DeviceControlBlock dcb = DriverDcb();
        dcb.BaudRate = baud;
        ASSERT_TRUE(services_->SetCommState(handle_, dcb)) << baud;
        EXPECT_EQ(platform::LineSpeed(slave_), baud);
    }
    // Back from a custom speed to a standard one.
    ASSERT_TRUE(services_->SetCommState(handle_, DriverDcb()));
    const termios t = Current();
    EXPECT_EQ(cfgetospeed(&t), speed_t{B57600});
}

TEST_F(LineSettingsTest, FlowControl) {
    // CRTSCTS covers both directions, so CTS flow alone already expects it. OutX maps to IXON,
    // which lets received characters pause the output, and InX to IXOFF, which sends them to pause
    // the other side.
    const struct {
        std::uint32_t flags;
        char xon, xoff;
        tcflag_t cflag;  // under CRTSCTS
        tcflag_t iflag;  // under IXON | IXOFF
    } cases[] = {
        {platform::kDcbRtsControlHandshake | platform::kDcbOutxCtsFlow, 17, 19, CRTSCTS, 0},
        {platform::kDcbOutxCtsFlow, 17, 19, CRTSCTS, 0},
        {platform::kDcbRtsControlEnable | platform::kDcbOutX | platform::kDcbInX, 17, 19, 0, IXON | IXOFF},
        {platform::kDcbOutX, 'A', 'B', 0, IXON},
        {platform::kDcbInX, 17, 19, 0, IXOFF},
        {platform::kDcbRtsControlEnable, 17, 19, 0, 0},
    };
    for (const auto& c : cases) {
        DeviceControlBlock dcb = DriverDcb();
        // Assigned and not or-ed, so that no flow flag of DriverDcb mixes into a case.
        dcb.Flags = platform::kDcbBinary | platform::kDcbDtrControlEnable | c.flags;
        dcb.XonChar = c.xon;
        dcb.XoffChar = c.xoff;
        SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << dcb.Flags);
        ASSERT_TRUE(services_->SetCommState(handle_, dcb));
        const termios t = Current();
        EXPECT_EQ(t.c_cflag & CRTSCTS, c.cflag);
        EXPECT_EQ(t.c_iflag & (IXON | IXOFF), c.iflag);
        // The characters matter only with software flow control. The row with 'A' and 'B' shows
        // that they come from the control block and are not fixed at 17 and 19.
        if (c.iflag) {
            EXPECT_EQ(t.c_cc[VSTART], static_cast<cc_t>(c.xon));
            EXPECT_EQ(t.c_cc[VSTOP], static_cast<cc_t>(c.xoff));
        }
    }
}

TEST_F(LineSettingsTest, ImpossibleSettingsAreRefusedAndChangeNothing) {
    ASSERT_TRUE(services_->SetCommState(handle_, DriverDcb()));
    const termios before = Current();
    // Gives the driver's valid settings with one change applied, so each refusal can be put down
    // to that change.
    const auto with = [](auto change) {
        DeviceControlBlock dcb = DriverDcb();
        change(dcb);
        return dcb;
    };
    const DeviceControlBlock refused[] = {
        with([](DeviceControlBlock& d) { d.ByteSize = 4; }),
        with([](DeviceControlBlock& d) { d.ByteSize = 9; }),
        with([](DeviceControlBlock& d) { d.Parity = 5; }),
        with([](DeviceControlBlock& d) { d.StopBits = 3; }),
        with([](DeviceControlBlock& d) { d.BaudRate = 0; }),
        with([](DeviceControlBlock& d) {
            // Output flow control is switched on too, so that the equal characters matter: one
            // byte cannot both stop and restart the output.
            d.Flags |= platform::kDcbOutX;
            d.XoffChar = d.XonChar;
        }),
    };
    for (const DeviceControlBlock& dcb : refused) EXPECT_FALSE(services_->SetCommState(handle_, dcb));
    const termios after = Current();
    // The character format and, on Linux, the speed bits are in c_cflag, and the software flow
    // flags in c_iflag, so a half-applied refusal would show in one of the two.
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
}

}  // namespace
