#include "platform/linux/LineSettings.h"

#include <sys/ioctl.h>
#include <termios.h>

#include <cerrno>
#include <cstdlib>

#include "platform/LineDrive.h"
#include "platform/linux/CustomSpeed.h"

namespace platform {
namespace {

struct StandardSpeed {
    std::uint32_t bitsPerSecond;
    speed_t code;
};

constexpr StandardSpeed kStandardSpeeds[] = {
    {110, B110},     {300, B300},     {600, B600},       {1200, B1200},     {2400, B2400},
    {4800, B4800},   {9600, B9600},   {19200, B19200},   {38400, B38400},   {57600, B57600},
    {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
};

const StandardSpeed* FindStandardSpeed(std::uint32_t bitsPerSecond) {
    for (const StandardSpeed& speed : kStandardSpeeds)
        if (speed.bitsPerSecond == bitsPerSecond) return &speed;
    return nullptr;
}

constexpr tcflag_t kCharacterSizes[] = {CS5, CS6, CS7, CS8};

// The control and input flags that the block decides; the rest is raw mode.
constexpr tcflag_t kControlMask = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | CLOCAL | CREAD;
constexpr tcflag_t kInputMask = IXON | IXOFF | IXANY | INPCK;

bool Valid(const DeviceControlBlock& dcb) {
    if (dcb.ByteSize < 5 || dcb.ByteSize > 8) return false;
    if (dcb.Parity > kSpaceParity || dcb.StopBits > kTwoStopBits || dcb.BaudRate == 0) return false;
    const bool xonXoff = (dcb.Flags & (kDcbOutX | kDcbInX)) != 0;
    return !(xonXoff && dcb.XonChar == dcb.XoffChar);
}

// tcsetattr succeeds when any part of a change took, so read back what the
// device kept.
bool Kept(int fd, const termios& wanted, std::uint32_t bitsPerSecond) {
    termios now{};
    if (tcgetattr(fd, &now) != 0) return false;
    if ((now.c_cflag & kControlMask) != (wanted.c_cflag & kControlMask)) return false;
    if ((now.c_iflag & kInputMask) != (wanted.c_iflag & kInputMask)) return false;
    if ((wanted.c_iflag & (IXON | IXOFF)) &&
        (now.c_cc[VSTART] != wanted.c_cc[VSTART] || now.c_cc[VSTOP] != wanted.c_cc[VSTOP]))
        return false;
    const std::optional<std::uint32_t> speed = LineSpeed(fd);
    // A UART's divisor only comes near some rates (56000 gives 57600 on a
    // 16550): within 3 % the rate counts as kept.
    return speed && std::llabs(static_cast<long long>(*speed) - bitsPerSecond) * 100 <= 3LL * bitsPerSecond;
}

// Raises or lowers one modem output line; a device without modem lines
// (a pseudo-terminal) is no failure.
bool SetModemLine(int fd, int line, bool on) {
    int bits = line;
    if (ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &bits) == 0) return true;
    return errno == ENOTTY || errno == EINVAL;
}

}  // namespace

std::optional<termios> LineTermios(const termios& current, const DeviceControlBlock& dcb) {
    if (!Valid(dcb)) return std::nullopt;
    termios t = current;
    cfmakeraw(&t);
    t.c_cflag &= ~kControlMask;
    t.c_cflag |= CLOCAL | CREAD | kCharacterSizes[dcb.ByteSize - 5];
    switch (dcb.Parity) {
        case kOddParity: t.c_cflag |= PARENB | PARODD; break;
        case kEvenParity: t.c_cflag |= PARENB; break;
        case kMarkParity: t.c_cflag |= PARENB | CMSPAR | PARODD; break;
        case kSpaceParity: t.c_cflag |= PARENB | CMSPAR; break;
        default: break;
    }
    // termios has no 1.5 stop bits; the UART sends 1.5 for CSTOPB at 5 data bits.
    if (dcb.StopBits != kOneStopBit) t.c_cflag |= CSTOPB;
    const bool rtsHandshake = (dcb.Flags & kDcbRtsControlMask) == kDcbRtsControlHandshake;
    if (rtsHandshake || (dcb.Flags & kDcbOutxCtsFlow)) t.c_cflag |= CRTSCTS;

    t.c_iflag &= ~kInputMask;
    if (dcb.Flags & kDcbParityCheck) t.c_iflag |= INPCK;
    if (dcb.Flags & kDcbOutX) t.c_iflag |= IXON;
    if (dcb.Flags & kDcbInX) t.c_iflag |= IXOFF;
    if (dcb.Flags & (kDcbOutX | kDcbInX)) {
        t.c_cc[VSTART] = static_cast<cc_t>(dcb.XonChar);
        t.c_cc[VSTOP] = static_cast<cc_t>(dcb.XoffChar);
    }
    // A read returns at once with what is queued.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;

    if (const StandardSpeed* speed = FindStandardSpeed(dcb.BaudRate)) {
        cfsetospeed(&t, speed->code);
        cfsetispeed(&t, speed->code);
    }
    return t;
}

bool MakeRaw(int fd) {
    termios t{};
    if (tcgetattr(fd, &t) != 0) return false;
    const tcflag_t format = t.c_cflag;
    cfmakeraw(&t);
    t.c_cflag = format | CLOCAL | CREAD;
    t.c_iflag &= ~(IXOFF | IXANY | INPCK);
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    return tcsetattr(fd, TCSANOW, &t) == 0;
}

bool ApplyLineSettings(int fd, const DeviceControlBlock& dcb) {
    termios current{};
    if (tcgetattr(fd, &current) != 0) return false;
    const std::optional<termios> wanted = LineTermios(current, dcb);
    if (!wanted || tcsetattr(fd, TCSANOW, &*wanted) != 0) return false;
    const bool speedSet = FindStandardSpeed(dcb.BaudRate) || SetCustomLineSpeed(fd, dcb.BaudRate);
    const bool kept = speedSet && Kept(fd, *wanted, dcb.BaudRate);

    // The modem lines are set even when the device kept only part of the
    // rest: the port stays open with whatever it accepted, DTR and RTS as asked.
    // Linux has no DTR/DSR handshake: DTR stays up for it, as for "enable".
    const bool dtr = DtrDrive(dcb.Flags) != LineDrive::Down;
    // Under RTS handshake the kernel drives RTS; raising it first starts the flow.
    const bool rts = RtsDrive(dcb.Flags) != LineDrive::Down;
    const bool linesSet = SetModemLine(fd, TIOCM_DTR, dtr) && SetModemLine(fd, TIOCM_RTS, rts);
    return kept && linesSet;
}

}  // namespace platform
