// orba-flash's pieces without a process: the command line and the progress
// text, with the time passed in.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "flash/ExitStatus.h"
#include "flash/FlashOptions.h"
#include "flash/ProgressMeter.h"
#ifndef _WIN32
#include "platform/PortNames.h"
#include "platform/linux/DeviceMap.h"
#endif

namespace {

using flash::FlashOptions;
using flash::ParseFlashOptions;
using flash::ProgressMeter;

FlashOptions Parsed(const std::vector<std::string>& args) {
    const auto result = ParseFlashOptions(args);
    if (const auto* problem = std::get_if<std::string>(&result)) ADD_FAILURE() << *problem;
    return std::holds_alternative<FlashOptions>(result) ? std::get<FlashOptions>(result) : FlashOptions{};
}

TEST(FlashOptions, DefaultsAreTheWindowsPortAndImage) {
    const FlashOptions options = Parsed({});
    EXPECT_EQ(options.port, "COM1");
    EXPECT_EQ(options.image, "os.hex.tmp");
    EXPECT_EQ(options.reset, flash::ResetLine::None);
    EXPECT_EQ(options.timeout, std::chrono::seconds(300));
    EXPECT_EQ(options.until, flash::Until::Programmed);
    EXPECT_FALSE(options.json);
    EXPECT_FALSE(options.quiet);
}

TEST(FlashOptions, BothSpellingsOfAValue) {
    const FlashOptions options = Parsed({"--port=/dev/ttyUSB1", "--image", "a b.hex", "--reset=rts", "--timeout",
                                         "12", "--json=out.json", "--until", "transfer", "--quiet"});
    EXPECT_EQ(options.port, "/dev/ttyUSB1");
    EXPECT_EQ(options.image, "a b.hex");
    EXPECT_EQ(options.reset, flash::ResetLine::Rts);
    EXPECT_EQ(options.timeout, std::chrono::seconds(12));
    EXPECT_EQ(options.json, "out.json");
    EXPECT_EQ(options.until, flash::Until::Transfer);
    EXPECT_TRUE(options.quiet);
}

TEST(FlashOptions, ListTakesJsonWithOrWithoutAFile) {
    const FlashOptions toStdout = Parsed({"--list", "--json"});
    EXPECT_TRUE(toStdout.list);
    EXPECT_TRUE(toStdout.jsonToStdout);
    EXPECT_FALSE(toStdout.json);
    const FlashOptions first = Parsed({"--json", "--list"});
    EXPECT_TRUE(first.list && first.jsonToStdout);
    const FlashOptions toFile = Parsed({"--list", "--json", "ports.json"});
    EXPECT_FALSE(toFile.jsonToStdout);
    EXPECT_EQ(toFile.json, "ports.json");
}

TEST(FlashOptions, MonitorForImpliesMonitor) {
    EXPECT_FALSE(Parsed({}).monitor);
    const FlashOptions plain = Parsed({"--monitor"});
    EXPECT_TRUE(plain.monitor);
    EXPECT_FALSE(plain.monitorFor);
    const FlashOptions timed = Parsed({"--monitor-for=3"});
    EXPECT_TRUE(timed.monitor);
    EXPECT_EQ(timed.monitorFor, std::chrono::seconds(3));
}

TEST(FlashOptions, RefusesWhatItCannotUse) {
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--port"}, {"--port="}, {"--timeout", "-5"}, {"--timeout", "12s"}, {"--timeout", "86401"},
             {"--reset", "DTR"}, {"--until", "never"}, {"--quiet=yes"}, {"image.hex"}, {"-p", "COM1"},
             {"--", "extra"}, {"--json"}, {"--json", "--quiet"}, {"--list=yes"}, {"--monitor=yes"}, {"--monitor-for"},
             {"--monitor-for", "0"}, {"--monitor-for", "3s"}}) {
        const auto result = ParseFlashOptions(args);
        EXPECT_TRUE(std::holds_alternative<std::string>(result)) << args.front();
    }
}

TEST(FlashOptions, TheHelpListsEveryExitStatusOnce) {
    const std::string usage = flash::FlashUsage();
    std::set<int> numbers;
    for (const auto& info : flash::kExitStatuses) {
        EXPECT_NE(usage.find("  " + std::to_string(info.status) + " "), std::string::npos) << info.name;
        numbers.insert(info.status);
    }
    EXPECT_EQ(numbers.size(), flash::kExitStatuses.size()) << "distinct statuses";
}

TEST(ProgressMeter, APlainLogGetsOneLinePerTenth) {
    ProgressMeter meter(ProgressMeter::Mode::Plain);
    std::string log = meter.Start(1000, 0);
    for (std::uint64_t sent = 1; sent <= 1000; ++sent) log += meter.Update(sent, sent);
    log += meter.Finish(1000, 1000);
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 11);
    EXPECT_EQ(log.find('\r'), std::string::npos);
    EXPECT_NE(log.find("orba-flash:  50%  500/1000 bytes  1.0 KiB/s  0:00 left\n"), std::string::npos) << log;
    EXPECT_NE(log.find("orba-flash: 100%  1000/1000 bytes"), std::string::npos);
}

TEST(ProgressMeter, ATerminalLineIsRedrawnAtMostEveryTenthOfASecond) {
    ProgressMeter meter(ProgressMeter::Mode::Terminal);
    std::string screen = meter.Start(2048, 0);
    int draws = 1;
    for (std::uint64_t sent = 1; sent < 2048; ++sent) {
        const std::string text = meter.Update(sent, sent / 4);  // 4 bytes a millisecond
        if (!text.empty()) {
            ++draws;
            EXPECT_EQ(text.front(), '\r');
            EXPECT_EQ(text.find('\n'), std::string::npos);
        }
        screen += text;
    }
    EXPECT_EQ(draws, 1 + 511 / 100) << "one at the start, then every 100 ms";
    EXPECT_EQ(meter.Clear(), "\r\x1b[K") << "before other text, the line goes";
    EXPECT_EQ(meter.Clear(), "") << "and only once";
    const std::string last = meter.Finish(2048, 512);
    EXPECT_EQ(last, "\rorba-flash: 100%  2048/2048 bytes  3.9 KiB/s  0:00 left\x1b[K\n");
}

TEST(ProgressMeter, DescribesWithoutASpeedBeforeTimeHasPassed) {
    EXPECT_EQ(ProgressMeter::Describe(0, 500, 0), "  0%  0/500 bytes");
    EXPECT_EQ(ProgressMeter::Describe(0, 0, 0), "100%  0/0 bytes");
    EXPECT_EQ(ProgressMeter::Describe(5760, 57600, 1000), " 10%  5760/57600 bytes  5.6 KiB/s  0:09 left");
}

}  // namespace

// Windows names its ports itself: tests/windows/PortNamesTest.cpp.
#ifndef _WIN32
namespace {

// --port: COMn names what the map says now, a path itself; the override
// holds for this process only, the map on disk untouched, until ended.
TEST(PortArgument, NamesADeviceAndOverridesComOneUntilEnded) {
    const std::filesystem::path home = std::filesystem::temp_directory_path() / ("orba-flash-port-test-" + std::to_string(::getpid()));
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home / "orba-monitor" / "devices");
    ::setenv("XDG_CONFIG_HOME", home.c_str(), 1);
    std::filesystem::create_symlink("/dev/null", home / "orba-monitor" / "devices" / "com3");

    EXPECT_EQ(platform::PortDevice("COM3"), home / "orba-monitor" / "devices" / "com3");
    EXPECT_EQ(platform::PortDevice("COM2"), std::filesystem::path("/dev/ttyS1"));
    EXPECT_EQ(platform::PortDevice("/dev/ttyUSB0"), std::filesystem::path("/dev/ttyUSB0"));
    EXPECT_EQ(platform::PortDevice("ttyUSB0"), std::filesystem::current_path() / "ttyUSB0");
    EXPECT_FALSE(platform::PortDevice(""));
    EXPECT_FALSE(platform::PortDevice("COM0"));
    EXPECT_FALSE(platform::PortDevice("COM257"));

    platform::OverrideDevice(1, std::filesystem::path("/dev/ttyUSB7"));
    EXPECT_EQ(platform::ResolveDeviceName("\\\\.\\COM1"), std::filesystem::path("/dev/ttyUSB7"));
    EXPECT_EQ(platform::ResolveDeviceName("\\\\.\\COM2"), std::filesystem::path("/dev/ttyS1")) << "COM1 only";
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(platform::DeviceMapEntry(1))))
        << "the map untouched";
    platform::OverrideDevice(1, std::nullopt);
    EXPECT_EQ(platform::ResolveDeviceName("\\\\.\\COM1"), std::filesystem::path("/dev/ttyS0"));
    std::filesystem::remove_all(home);
}

}  // namespace
#endif
