/*
 * Checks how a COM name becomes a device path: the name is parsed to a number, the number names an
 * entry in a folder found from the environment, and an entry wins over the default /dev/ttyS node.
 * Writing entries is checked on the real file system, over links, files and a folder. The
 * environment belongs to the whole process, so changes to it are undone when their guard goes.
 */
#include "platform/PortNames.h"
#include "platform/linux/DeviceMap.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/PtyPair.h"

namespace {

using platform::ComNumber;
using platform::DeviceMapDir;
using platform::DeviceMapEntry;
using platform::ResolveDeviceName;

// Sets or clears one environment variable for the guard's lifetime.
class EnvGuard {
public:
    // The old value is copied before the change, since setenv may invalidate what getenv returned.
    // A null value unsets the variable; an empty one sets it to empty.
    EnvGuard(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) previous_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~EnvGuard() {
        if (previous_)
            setenv(name_, previous_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    // Not copied: the name has to outlive the guard, as a string literal does.
    const char* name_;
    // Holds nothing when the variable was unset, so the destructor can tell that from a variable
    // set to an empty string.
    std::optional<std::string> previous_;
};

TEST(DeviceMapTest, AcceptsOnlyComNamesFrom1To256) {
    const struct {
        const char* name;
        std::optional<int> number;
    } cases[] = {
        {R"(\\.\COM1)", 1},       {R"(\\.\COM16)", 16},     {R"(\\.\COM256)", 256},
        {R"(\\.\COM0)", {}},      {R"(\\.\COM257)", {}},    {R"(\\.\COM1000)", {}},
        {R"(\\.\COM01)", {}},     {R"(\\.\COM)", {}},       {R"(\\.\COM-1)", {}},
        {R"(\\.\COM1 )", {}},     {R"(\\.\COM1x)", {}},     {R"(\\.\com1)", {}},
        {"COM1", {}},             {R"(\\?\COM1)", {}},      {"/dev/ttyS0", {}},
        {"", {}},                 {R"(\\.\COM1\..\x)", {}},
    };
    // A case without a number is a refused name: 256 passes, 257 does not, and neither do leading
    // zeros, trailing characters or lower case.
    for (const auto& c : cases) EXPECT_EQ(ComNumber(c.name), c.number) << c.name;
}

TEST(DeviceMapTest, FolderFollowsXdgConfigHomeElseHome) {
    EnvGuard home("HOME", "/home/someone");
    {
        EnvGuard xdg("XDG_CONFIG_HOME", "/tmp/cfg");
        EXPECT_EQ(DeviceMapDir(), "/tmp/cfg/orba-monitor/devices");
        EXPECT_EQ(DeviceMapEntry(3), "/tmp/cfg/orba-monitor/devices/com3");
    }
    for (const char* unusable : {static_cast<const char*>(nullptr), "", "relative/cfg"}) {
        EnvGuard xdg("XDG_CONFIG_HOME", unusable);
        EXPECT_EQ(DeviceMapDir(), "/home/someone/.config/orba-monitor/devices") << (unusable ? unusable : "unset");
    }
}

TEST(DeviceMapTest, UnmappedNamesGoToTtyS) {
    PrivateDeviceMap map;
    EXPECT_EQ(ResolveDeviceName(R"(\\.\COM1)"), std::filesystem::path("/dev/ttyS0"));
    // COM numbers start at 1 and ttyS at 0, so 256 gives 255.
    EXPECT_EQ(ResolveDeviceName(R"(\\.\COM256)"), std::filesystem::path("/dev/ttyS255"));
    EXPECT_EQ(ResolveDeviceName("COM1"), std::nullopt);
}

TEST(DeviceMapTest, MapEntryWinsEvenWhenItsTargetIsMissing) {
    PrivateDeviceMap map;
    map.Map(2, "/dev/null");
    map.Map(5, "/nonexistent/device");
    // The answer is the entry's own path, not its target, so a missing target does not bring back
    // the default.
    EXPECT_EQ(ResolveDeviceName(R"(\\.\COM2)"), DeviceMapEntry(2));
    EXPECT_EQ(ResolveDeviceName(R"(\\.\COM5)"), DeviceMapEntry(5));
    EXPECT_EQ(ResolveDeviceName(R"(\\.\COM3)"), std::filesystem::path("/dev/ttyS2"));
}

// A chosen port kept for the next starts: the entry replaced whatever it
// was, what an old link named left as it was, nothing left beside it.
TEST(DeviceMapTest, WritingAnEntryReplacesItWithoutTouchingWhatItNamed) {
    namespace fs = std::filesystem;
    PrivateDeviceMap map;
    const fs::path dir = DeviceMapDir();
    const fs::path entry = DeviceMapEntry(1);
    fs::create_directories(dir);
    // Beside the map's folder, not in it, so it stays out of the listing at the end.
    const fs::path elsewhere = dir.parent_path() / "elsewhere";
    { std::ofstream(elsewhere) << "keep me\n"; }
    auto contentOf = [](const fs::path& file) {
        std::ifstream in(file);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };

    // None yet: a link to the device.
    ASSERT_TRUE(platform::WriteMapEntry(1, "/dev/serial/by-id/usb-FTDI_board-if00-port0"));
    EXPECT_EQ(fs::read_symlink(entry), "/dev/serial/by-id/usb-FTDI_board-if00-port0");

    // A link to a file: the link goes, the file stays as it was.
    map.Map(1, elsewhere);
    ASSERT_TRUE(platform::WriteMapEntry(1, "rfc2217://farm.example:4001"));
    // symlink_status does not follow a link, so a regular file here proves the link itself was
    // replaced.
    EXPECT_EQ(fs::symlink_status(entry).type(), fs::file_type::regular);
    EXPECT_EQ(contentOf(entry), "rfc2217://farm.example:4001\n");
    // The newline that ends the file is not part of the target.
    EXPECT_EQ(platform::MapEntryTarget(1), fs::path("rfc2217://farm.example:4001"));
    EXPECT_EQ(contentOf(elsewhere), "keep me\n");

    // A farm's file becomes a link again, and COM1 resolves through it.
    ASSERT_TRUE(platform::WriteMapEntry(1, "/dev/ttyUSB3"));
    EXPECT_EQ(fs::read_symlink(entry), "/dev/ttyUSB3");
    EXPECT_EQ(ResolveDeviceName(R"(\\.\COM1)"), entry);

    // A folder in its place is not the map's to remove.
    fs::remove(entry);
    fs::create_directory(entry);
    EXPECT_FALSE(platform::WriteMapEntry(1, "/dev/ttyUSB4"));
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(entry)));

    // A temporary file left by one of the writes, the refused one included, would show here as a
    // second name.
    std::vector<std::string> names;
    for (const auto& file : fs::directory_iterator(dir)) names.push_back(file.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"com1"});
}

}  // namespace
