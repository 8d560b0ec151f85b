// Why an open failed, in words: the system's own message for the error
// (FormatMessageW, as UTF-8), after the device's name.
#pragma once

#include <cstdint>
#include <string>

#include "platform/PortTypes.h"

namespace platform {

// The system's message for a Win32 error code, without the line break it
// ends with; "error N" when it has none.
std::string SystemMessage(std::uint32_t error);

// CreateFile on `device` failed with `error`.
OpenFailure OpenErrorFailure(const std::string& device, std::uint32_t error);

// CreateFile worked but the device does not answer as a serial port
// (GetCommState failed with `error`).
OpenFailure NotAPortFailure(const std::string& device, std::uint32_t error);

}  // namespace platform
