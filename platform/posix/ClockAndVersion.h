// The clock and the version query as every loop on Linux answers them: the
// tick count from CLOCK_MONOTONIC, the kernel's release as the version.
#pragma once

#include <cstdint>

#include "platform/Loop.h"

namespace platform {

// Milliseconds of CLOCK_MONOTONIC, wrapping modulo 2^32.
std::uint32_t MonotonicTickCount();

// The modern platform family with the kernel's version; false for a missing
// or wrongly sized record.
bool KernelVersion(OsVersionInfo* info);

}  // namespace platform
