/*
 * Translates a device control block, or a single line function code, into COM-PORT payloads, each
 * a command byte followed by its value. Nothing is sent or remembered here, so the caller must
 * frame the payloads and send them in the order given.
 */
#include "platform/net/Rfc2217.h"

#include "platform/LineDrive.h"

namespace platform::rfc2217 {

std::vector<Command> LineCommands(const DeviceControlBlock& dcb) {
    std::vector<Command> commands;
    const std::uint32_t baud = dcb.BaudRate;
    // The speed goes out as four bytes, highest first: 115200 is 0x0001C200, so the payload is 1,
    // 0, 1, 194, 0.
    commands.push_back({kSetBaudRate, static_cast<unsigned char>(baud >> 24), static_cast<unsigned char>(baud >> 16),
                        static_cast<unsigned char>(baud >> 8), static_cast<unsigned char>(baud)});
    // A size outside 5 to 8 becomes 8; a 0 on the wire would ask for the current size instead of
    // setting one.
    commands.push_back({kSetDataSize, dcb.ByteSize >= 5 && dcb.ByteSize <= 8 ? dcb.ByteSize : std::uint8_t{8}});
    // NONE, ODD, EVEN, MARK, SPACE are 1..5 on the wire.
    commands.push_back({kSetParity, static_cast<unsigned char>(dcb.Parity <= kSpaceParity ? dcb.Parity + 1 : 1)});
    // 1, 2 and 1.5 stop bits are 1, 2 and 3 on the wire.
    const unsigned char stop = dcb.StopBits == kTwoStopBits ? 2 : dcb.StopBits == kOne5StopBits ? 3 : 1;
    commands.push_back({kSetStopSize, stop});
    unsigned char flow = kNoFlowControl;
    // CTS flow control wins when XON/XOFF is set too, and either XON/XOFF direction alone selects
    // it.
    if (dcb.Flags & kDcbOutxCtsFlow) flow = kHardwareFlowControl;
    else if (dcb.Flags & (kDcbOutX | kDcbInX)) flow = kXonXoffFlowControl;
    commands.push_back({kSetControl, flow});
    // Any drive other than Down counts as on.
    commands.push_back({kSetControl, DtrDrive(dcb.Flags) != LineDrive::Down ? kDtrOn : kDtrOff});
    // Under hardware flow control RTS is the server's to drive.
    if (flow != kHardwareFlowControl) {
        commands.push_back({kSetControl, RtsDrive(dcb.Flags) != LineDrive::Down ? kRtsOn : kRtsOff});
    }
    return commands;
}

std::optional<Command> LineFunctionCommand(std::uint32_t function) {
    switch (function) {
    case platform::kSetBreak: return Command{kSetControl, kBreakOn};
    case platform::kClrBreak: return Command{kSetControl, kBreakOff};
    case platform::kSetDtr: return Command{kSetControl, kDtrOn};
    case platform::kClrDtr: return Command{kSetControl, kDtrOff};
    case platform::kSetRts: return Command{kSetControl, kRtsOn};
    case platform::kClrRts: return Command{kSetControl, kRtsOff};
    default: return std::nullopt;
    }
}

}  // namespace platform::rfc2217
