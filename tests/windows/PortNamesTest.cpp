// Port names on Windows: what --port takes and what COM1 opens while a
// program has pointed it elsewhere.
#include <gtest/gtest.h>

#include "platform/PortNames.h"

namespace {

using platform::PortDevice;

TEST(WindowsPortArgument, TakesComNamesAndDeviceNamesOnly) {
    struct Case {
        const char* given;
        const char* device;  // nullptr: refused
    };
    // COM numbers run from 1 to 256 without leading zeros, so COM256 passes while COM257 and COM03
    // do not. The device prefix admits other names such as CNCB0, yet COM0 stays refused behind
    // it.
    const Case cases[] = {
        {"COM3", R"(\\.\COM3)"},
        {"COM256", R"(\\.\COM256)"},
        {R"(\\.\COM12)", R"(\\.\COM12)"},
        {R"(\\.\CNCB0)", R"(\\.\CNCB0)"},
        {"COM0", nullptr},
        {"COM257", nullptr},
        {"COM03", nullptr},
        {"COM", nullptr},
        {R"(\\.\COM0)", nullptr},
        {R"(\\.\)", nullptr},
        {R"(\\.\a\b)", nullptr},
        {R"(C:\ports\com1)", nullptr},
        {"/dev/ttyUSB0", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        const auto device = PortDevice(c.given);
        if (c.device) {
            // A fatal check, because the next line dereferences the result; a failure here also
            // skips the remaining cases.
            ASSERT_TRUE(device);
            EXPECT_EQ(device->string(), c.device);
        } else {
            EXPECT_FALSE(device);
        }
    }
}

TEST(WindowsPortArgument, AnOverrideRedirectsThatComNumberUntilEnded) {
    // The override is keyed by the bare number, while lookups use the full device name.
    platform::OverrideDevice(1, std::filesystem::path(R"(\\.\COM7)"));
    EXPECT_EQ(platform::ResolveDeviceName(R"(\\.\COM1)"), R"(\\.\COM7)");
    EXPECT_EQ(platform::ResolveDeviceName(R"(\\.\COM2)"), R"(\\.\COM2)") << "COM1 only";
    // An empty optional ends the redirection, which would otherwise outlast this test within the
    // process.
    platform::OverrideDevice(1, std::nullopt);
    EXPECT_EQ(platform::ResolveDeviceName(R"(\\.\COM1)"), R"(\\.\COM1)");
}

}  // namespace
