// The values the port calls take and give: Win32-shaped, so the driver
// reads the same on every system.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// A device handle. Valid handles are always greater than zero; a failed open
// gives kInvalidHandle.
using Handle = std::int32_t;
constexpr Handle kInvalidHandle = -1;

// Line settings of a serial device.
struct DeviceControlBlock {
    std::uint32_t DCBlength = 0;  // set by the caller to kDcbLength
    std::uint32_t BaudRate = 0;   // bits per second
    std::uint32_t Flags = 0;      // see the kDcb* flag bits
    std::uint16_t XonLim = 0;
    std::uint16_t XoffLim = 0;
    std::uint8_t ByteSize = 0;    // 5..8
    std::uint8_t Parity = 0;      // kNoParity..kSpaceParity
    std::uint8_t StopBits = 0;    // kOneStopBit..kTwoStopBits
    char XonChar = 0;
    char XoffChar = 0;
    char ErrorChar = 0;
    char EofChar = 0;
    char EvtChar = 0;
};

constexpr std::uint32_t kDcbLength = 28;

// Flag bits of DeviceControlBlock::Flags.
constexpr std::uint32_t kDcbBinary = 0x0001;
constexpr std::uint32_t kDcbParityCheck = 0x0002;
constexpr std::uint32_t kDcbOutxCtsFlow = 0x0004;
constexpr std::uint32_t kDcbOutxDsrFlow = 0x0008;
constexpr std::uint32_t kDcbDtrControlMask = 0x0030;
constexpr std::uint32_t kDcbDtrControlDisable = 0x0000;
constexpr std::uint32_t kDcbDtrControlEnable = 0x0010;
constexpr std::uint32_t kDcbDtrControlHandshake = 0x0020;
constexpr std::uint32_t kDcbOutX = 0x0100;
constexpr std::uint32_t kDcbInX = 0x0200;
constexpr std::uint32_t kDcbRtsControlMask = 0x3000;
constexpr std::uint32_t kDcbRtsControlDisable = 0x0000;
constexpr std::uint32_t kDcbRtsControlEnable = 0x1000;
constexpr std::uint32_t kDcbRtsControlHandshake = 0x2000;

constexpr std::uint8_t kNoParity = 0, kOddParity = 1, kEvenParity = 2, kMarkParity = 3, kSpaceParity = 4;
constexpr std::uint8_t kOneStopBit = 0, kOne5StopBits = 1, kTwoStopBits = 2;

// Read and write time-outs in milliseconds.
struct CommTimeouts {
    std::uint32_t ReadIntervalTimeout = 0;
    std::uint32_t ReadTotalTimeoutMultiplier = 0;
    std::uint32_t ReadTotalTimeoutConstant = 0;
    std::uint32_t WriteTotalTimeoutMultiplier = 0;
    std::uint32_t WriteTotalTimeoutConstant = 0;
};

// Purge flags.
constexpr std::uint32_t kPurgeTxAbort = 0x0001;
constexpr std::uint32_t kPurgeRxAbort = 0x0002;
constexpr std::uint32_t kPurgeTxClear = 0x0004;
constexpr std::uint32_t kPurgeRxClear = 0x0008;

// Queue counts.
constexpr std::uint32_t kCountInQueue = 0x1;
constexpr std::uint32_t kCountOutQueue = 0x2;

struct CommStatus {
    std::uint32_t cbInQue = 0;   // bytes waiting to be read
    std::uint32_t cbOutQue = 0;  // bytes waiting to go out
    // The counts the caller will read; a backend may leave the others at 0
    // instead of asking the device (a send asks once per byte). Asked alone,
    // cbOutQue may be an upper bound kept between asks: never less than what
    // waits, so the room it leaves is always there. A backend may sleep on a
    // full queue asked alone, until the line has made some room.
    std::uint32_t wanted = kCountInQueue | kCountOutQueue;
};

// Modem status bits.
constexpr std::uint32_t kModemCtsOn = 0x0010;
constexpr std::uint32_t kModemDsrOn = 0x0020;
constexpr std::uint32_t kModemRingOn = 0x0040;
constexpr std::uint32_t kModemRlsdOn = 0x0080;

// Line functions of EscapeCommFunction: DTR, RTS and a break, each set or
// cleared by itself, every other setting of the line as it is.
constexpr std::uint32_t kSetRts = 3, kClrRts = 4, kSetDtr = 5, kClrDtr = 6, kSetBreak = 8, kClrBreak = 9;

constexpr bool IsLineFunction(std::uint32_t function) {
    return (function >= kSetRts && function <= kClrDtr) || function == kSetBreak || function == kClrBreak;
}

// Why CreateFile failed, in words for the user.
struct OpenFailure {
    enum class Kind {
        kNone,    // the last open succeeded
        kAbsent,  // no device by that name (unplugged, not mapped)
        kBusy,    // another program holds it
        kDenied,  // no permission
        kRefused, // not the tool's to take: a session's terminal, the kernel's
                  // console, a pseudo-terminal under a lost one's number
        kOther,
    };
    Kind kind = Kind::kNone;
    std::string text;  // "<device path>: <the system's message>", with a hint where one helps
};

}  // namespace platform
