// How a device control block's DTR and RTS controls drive their lines:
// raised, lowered, or left to the driver (a handshake, RTS toggling). Every
// backend that puts a block on a line reads the controls through these.
#pragma once

#include <cstdint>

#include "platform/PortTypes.h"

namespace platform {

enum class LineDrive { Up, Down, ByDriver };

constexpr LineDrive DtrDrive(std::uint32_t flags) {
    switch (flags & kDcbDtrControlMask) {
    case kDcbDtrControlEnable: return LineDrive::Up;
    case kDcbDtrControlDisable: return LineDrive::Down;
    default: return LineDrive::ByDriver;
    }
}

constexpr LineDrive RtsDrive(std::uint32_t flags) {
    switch (flags & kDcbRtsControlMask) {
    case kDcbRtsControlEnable: return LineDrive::Up;
    case kDcbRtsControlDisable: return LineDrive::Down;
    default: return LineDrive::ByDriver;
    }
}

}  // namespace platform
