#include "platform/net/Rfc2217.h"

namespace platform::rfc2217 {

std::vector<Command> LineCommands(const DeviceControlBlock& dcb) {
    std::vector<Command> commands;
    const std::uint32_t baud = dcb.BaudRate;
    commands.push_back({kSetBaudRate, static_cast<unsigned char>(baud >> 24), static_cast<unsigned char>(baud >> 16),
                        static_cast<unsigned char>(baud >> 8), static_cast<unsigned char>(baud)});
    commands.push_back({kSetDataSize, dcb.ByteSize >= 5 && dcb.ByteSize <= 8 ? dcb.ByteSize : std::uint8_t{8}});
    // NONE, ODD, EVEN, MARK, SPACE are 1..5 on the wire.
    commands.push_back({kSetParity, static_cast<unsigned char>(dcb.Parity <= kSpaceParity ? dcb.Parity + 1 : 1)});
    // 1, 2 and 1.5 stop bits are 1, 2 and 3 on the wire.
    const unsigned char stop = dcb.StopBits == kTwoStopBits ? 2 : dcb.StopBits == kOne5StopBits ? 3 : 1;
    commands.push_back({kSetStopSize, stop});
    unsigned char flow = kNoFlowControl;
    if (dcb.Flags & kDcbOutxCtsFlow) flow = kHardwareFlowControl;
    else if (dcb.Flags & (kDcbOutX | kDcbInX)) flow = kXonXoffFlowControl;
    commands.push_back({kSetControl, flow});
    const bool dtr = (dcb.Flags & kDcbDtrControlMask) != kDcbDtrControlDisable;
    commands.push_back({kSetControl, dtr ? kDtrOn : kDtrOff});
    // Under hardware flow control RTS is the server's to drive.
    if (flow != kHardwareFlowControl) {
        const bool rts = (dcb.Flags & kDcbRtsControlMask) != kDcbRtsControlDisable;
        commands.push_back({kSetControl, rts ? kRtsOn : kRtsOff});
    }
    return commands;
}

}  // namespace platform::rfc2217
