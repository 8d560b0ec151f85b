/*
 * Checks the native loop's tick count against CLOCK_MONOTONIC and its version record against
 * uname, each test creating a loop of its own.
 */
#include <gtest/gtest.h>
#include <sys/utsname.h>
#include <time.h>

#include <cstdio>
#include <memory>

#include "platform/Services.h"

namespace {

std::uint32_t MonotonicMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Widened to 64 bits before multiplying; the cast then wraps modulo 2^32, about every 49.7
    // days.
    return static_cast<std::uint32_t>(std::uint64_t(now.tv_sec) * 1000 + std::uint64_t(now.tv_nsec) / 1'000'000);
}

TEST(ClockTest, TickCountIsTheMonotonicClockInMilliseconds) {
    const auto services = platform::CreateNativeLoop();
    // The differences below are unsigned, so a wrap between the readings does no harm: 0xFFFFFFFE,
    // 1 and 2 give 3 <= 4.
    const std::uint32_t before = services->GetTickCount();
    const std::uint32_t clock = MonotonicMs();
    const std::uint32_t after = services->GetTickCount();
    // before <= clock <= after on the wrapping 32-bit scale.
    EXPECT_LE(clock - before, after - before);
}

TEST(VersionTest, ReportsTheModernFamilyWithTheKernelVersion) {
    const auto services = platform::CreateNativeLoop();
    utsname names{};
    ASSERT_EQ(uname(&names), 0);
    unsigned major = 0, minor = 0;
    // A release such as 6.8.0-45-generic gives 6 and 8; the rest is left unread.
    ASSERT_EQ(std::sscanf(names.release, "%u.%u", &major, &minor), 2);

    platform::OsVersionInfo info;
    info.dwOSVersionInfoSize = platform::kVersionInfoSize;
    ASSERT_TRUE(services->GetVersionEx(&info));
    EXPECT_EQ(info.dwPlatformId, platform::kPlatformNt);
    EXPECT_EQ(info.dwMajorVersion, major);
    EXPECT_EQ(info.dwMinorVersion, minor);
}

TEST(VersionTest, RefusesAMissingOrWronglySizedRecord) {
    const auto services = platform::CreateNativeLoop();
    platform::OsVersionInfo info;
    info.dwOSVersionInfoSize = 20;
    EXPECT_FALSE(services->GetVersionEx(&info));
    EXPECT_FALSE(services->GetVersionEx(nullptr));
}

}  // namespace
