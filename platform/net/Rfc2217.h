// The COM-PORT option of telnet (RFC 2217), option 44: the subnegotiations a
// client sends to set the far end's line, and what the server's answers
// say. Only what libtelnet lacks (it knows no option 44); the telnet framing
// itself is libtelnet's. No I/O.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/PortTypes.h"

namespace platform::rfc2217 {

constexpr unsigned char kOption = 44;

// Client commands; the server answers each with its code plus 100.
constexpr unsigned char kSetBaudRate = 1, kSetDataSize = 2, kSetParity = 3, kSetStopSize = 4, kSetControl = 5,
                        kNotifyLineState = 6, kNotifyModemState = 7, kPurgeData = 12;
constexpr unsigned char kServerOffset = 100;

// SET-CONTROL values.
constexpr unsigned char kNoFlowControl = 1, kXonXoffFlowControl = 2, kHardwareFlowControl = 3, kBreakOn = 5,
                        kBreakOff = 6, kDtrOn = 8, kDtrOff = 9, kRtsOn = 11, kRtsOff = 12;
// PURGE-DATA: the server's buffer of what the device received.
constexpr unsigned char kPurgeReceived = 1;

// One subnegotiation's payload after the option: the command and its value.
using Command = std::vector<unsigned char>;

// The commands that put the far end's line as `dcb` says: speed, data size,
// parity, stop bits, flow control, DTR and RTS, in that order.
std::vector<Command> LineCommands(const DeviceControlBlock& dcb);

// The SET-CONTROL that does what a line function does (kSetDtr...), or
// nothing for a function that is none.
std::optional<Command> LineFunctionCommand(std::uint32_t function);

// The modem-state bits of a NOTIFY-MODEMSTATE (CTS 0x10, DSR 0x20, RI 0x40,
// CD 0x80) are the platform's kModem* bits as they are.
constexpr std::uint32_t kModemLines = 0xF0;

}  // namespace platform::rfc2217
