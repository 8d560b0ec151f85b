#include "platform/posix/ClockAndVersion.h"

#include <sys/utsname.h>

#include <cstdio>
#include <ctime>

namespace platform {

std::uint32_t MonotonicTickCount() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const std::uint64_t ms = std::uint64_t(now.tv_sec) * 1000 + std::uint64_t(now.tv_nsec) / 1'000'000;
    return static_cast<std::uint32_t>(ms);
}

// Every current kernel is past 4.0, the version from which the driver caps
// its flow-control limit at 4096 as it does on modern systems.
bool KernelVersion(OsVersionInfo* info) {
    if (!info || info->dwOSVersionInfoSize != kVersionInfoSize) return false;
    utsname names{};
    if (uname(&names) != 0) return false;
    unsigned major = 0, minor = 0, patch = 0;
    if (std::sscanf(names.release, "%u.%u.%u", &major, &minor, &patch) < 2) return false;
    info->dwMajorVersion = major;
    info->dwMinorVersion = minor;
    info->dwBuildNumber = patch;
    info->dwPlatformId = kPlatformNt;
    return true;
}

}  // namespace platform
