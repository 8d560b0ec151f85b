// The words for a serial device that would not open, in the Linux
// convention: the path, the system's message, and what to do where there is
// something to do.
#pragma once

#include <filesystem>
#include <string>

#include "platform/PortTypes.h"

namespace platform {

// The failure of open(2) on `path` with `error` (an errno value). For a
// permission error, names the group that owns the device, which the user must
// join (dialout on Debian).
OpenFailure OpenErrorFailure(const std::filesystem::path& path, int error);

// A failure with its own text after the path.
OpenFailure DeviceFailure(OpenFailure::Kind kind, const std::filesystem::path& path, const std::string& what);

}  // namespace platform
