// The network backend's logic without a socket: the URL forms, the line's
// pace, the COM-PORT commands, a server's refusal in words, and the device
// map naming a farm's port.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/PortNames.h"
#include "platform/linux/DeviceMap.h"
#include "platform/net/LinePace.h"
#include "platform/PortUrl.h"
#include "platform/net/Rfc2217.h"
#include "platform/net/ServerRefusal.h"

namespace {

using namespace platform;
namespace fs = std::filesystem;

struct UrlCase {
    const char* text;
    std::optional<PortUrl> expected;
};

TEST(PortUrlTest, TakesBothFormsWithNamesIpv4AndBracketedIpv6) {
    using K = PortUrl::Kind;
    const UrlCase cases[] = {
        {"rfc2217://127.0.0.1:7001", PortUrl{K::kRfc2217, "127.0.0.1", "7001"}},
        {"tcp://farm-3.lab.example:2001", PortUrl{K::kRaw, "farm-3.lab.example", "2001"}},
        {"tcp://[::1]:7002", PortUrl{K::kRaw, "::1", "7002"}},
        {"rfc2217://[fe80::1%eth0]:65535", PortUrl{K::kRfc2217, "fe80::1%eth0", "65535"}},
        {"tcp://host:7002/", PortUrl{K::kRaw, "host", "7002"}},
        {"tcp://host", std::nullopt},
        {"tcp://host:", std::nullopt},
        {"tcp://:7002", std::nullopt},
        {"tcp://host:0", std::nullopt},
        {"tcp://host:65536", std::nullopt},
        {"tcp://host:07002", std::nullopt},
        {"tcp://host:7002/x", std::nullopt},
        {"tcp://::1:7002", std::nullopt},
        {"tcp://[::1]7002", std::nullopt},
        {"tcp://[::1", std::nullopt},
        {"tcp://ho st:1", std::nullopt},
        {"telnet://host:23", std::nullopt},
        {"/dev/ttyUSB0", std::nullopt},
    };
    for (const UrlCase& c : cases) EXPECT_EQ(ParsePortUrl(c.text), c.expected) << c.text;
    EXPECT_TRUE(LooksLikePortUrl("tcp://nonsense"));
    EXPECT_FALSE(LooksLikePortUrl("/dev/tcp://x"));
    EXPECT_EQ(Endpoint(*ParsePortUrl("tcp://[::1]:7002")), "[::1]:7002");
    EXPECT_EQ(Endpoint(*ParsePortUrl("tcp://h:1")), "h:1");
}

constexpr std::int64_t kMs = 1'000'000;

// 57600 bits/s: a byte every 173.6 us, so 5760 bytes a second.
TEST(LinePaceTest, CountsWhatTheLineCouldNotHaveCarriedYet) {
    LinePace pace;
    pace.SetBaud(57600);
    const std::int64_t t0 = 1'000 * kMs;
    pace.Handed(5760, t0);
    EXPECT_EQ(pace.Queued(t0), 5760u);
    EXPECT_EQ(pace.Queued(t0 + 500 * kMs), 2880u);
    EXPECT_EQ(pace.Queued(t0 + 1000 * kMs), 0u);
    EXPECT_EQ(pace.IdleAtNs(), t0 + 1000 * kMs);
    // Bytes handed over while the line is busy queue behind the others; on
    // an idle line they start at once.
    pace.Handed(576, t0 + 500 * kMs);
    EXPECT_EQ(pace.IdleAtNs(), t0 + 1100 * kMs);
    pace.Handed(576, t0 + 5000 * kMs);
    EXPECT_EQ(pace.IdleAtNs(), t0 + 5100 * kMs);
    EXPECT_EQ(pace.QueuedAtMostAtNs(288), t0 + 5050 * kMs);
    // A part of a byte still on the line counts as a byte.
    EXPECT_EQ(pace.Queued(pace.IdleAtNs() - 1), 1u);
}

TEST(LinePaceTest, KeepsNoPaceWithoutASpeed) {
    LinePace pace;
    pace.Handed(1 << 20, 5 * kMs);
    EXPECT_EQ(pace.Queued(5 * kMs), 0u);
    EXPECT_EQ(pace.LineTimeNs(1000), 0);
}

TEST(Rfc2217Test, SendsTheBoardsSettingsAsComPortCommands) {
    DeviceControlBlock dcb;
    dcb.BaudRate = 57600;
    dcb.ByteSize = 8;
    dcb.Parity = kNoParity;
    dcb.StopBits = kOneStopBit;
    dcb.Flags = kDcbBinary | kDcbDtrControlEnable | kDcbRtsControlEnable;
    using C = rfc2217::Command;
    const std::vector<C> expected = {{1, 0x00, 0x00, 0xE1, 0x00}, {2, 8}, {3, 1}, {4, 1}, {5, 1}, {5, 8}, {5, 11}};
    EXPECT_EQ(rfc2217::LineCommands(dcb), expected);

    // A reset pulse on DTR: both lines as asked; odd parity, two stop bits.
    dcb.Flags = kDcbBinary | kDcbRtsControlEnable;
    dcb.Parity = kOddParity;
    dcb.StopBits = kTwoStopBits;
    dcb.ByteSize = 7;
    const std::vector<C> pulse = {{1, 0x00, 0x00, 0xE1, 0x00}, {2, 7}, {3, 2}, {4, 2}, {5, 1}, {5, 9}, {5, 11}};
    EXPECT_EQ(rfc2217::LineCommands(dcb), pulse);

    // Hardware flow control leaves RTS to the server.
    dcb.Flags = kDcbBinary | kDcbDtrControlEnable | kDcbRtsControlHandshake | kDcbOutxCtsFlow;
    const auto flow = rfc2217::LineCommands(dcb);
    ASSERT_EQ(flow.size(), 6u);
    EXPECT_EQ(flow[4], (C{5, 3}));
}

// The RFC's SET-CONTROL values: BREAK 5/6, DTR 8/9, RTS 11/12.
TEST(Rfc2217Test, EachLineFunctionIsItsSetControl) {
    using C = rfc2217::Command;
    const std::pair<std::uint32_t, std::optional<C>> cases[] = {
        {kSetBreak, C{5, 5}}, {kClrBreak, C{5, 6}}, {kSetDtr, C{5, 8}},      {kClrDtr, C{5, 9}},
        {kSetRts, C{5, 11}},  {kClrRts, C{5, 12}},  {7, std::nullopt},       {0, std::nullopt},
    };
    for (const auto& [function, command] : cases) EXPECT_EQ(rfc2217::LineFunctionCommand(function), command) << function;
}

TEST(ServerRefusalTest, TellsWhatTheServerSaidInTheToolsWords) {
    const OpenFailure busy = ServerRefusal("h:7001", "Port already in use\r\n");
    EXPECT_EQ(busy.kind, OpenFailure::Kind::kBusy);
    EXPECT_NE(busy.text.find("h:7001: in use by another program"), std::string::npos) << busy.text;

    const OpenFailure gone = ServerRefusal("h:7001", "Device open failure: Value or file not found\r\n");
    EXPECT_EQ(gone.kind, OpenFailure::Kind::kAbsent);
    EXPECT_NE(gone.text.find("cannot open its serial device"), std::string::npos) << gone.text;
    EXPECT_NE(gone.text.find("Value or file not found"), std::string::npos) << gone.text;

    // The far end's bytes are not trusted onto the user's terminal.
    const OpenFailure odd = ServerRefusal("h:1", std::string("go\x1b[2Jaway\x07\xff\r\nsecond line", 23));
    EXPECT_EQ(odd.kind, OpenFailure::Kind::kOther);
    EXPECT_NE(odd.text.find("\"go[2Jaway\""), std::string::npos) << odd.text;
    EXPECT_EQ(ServerRefusal("h:1", "").text, "h:1: the server closed the connection at once");

    EXPECT_NE(ConnectFailure("h:1", ECONNREFUSED).text.find("no port server listens there"), std::string::npos);
}

// A map entry may be a one-line file naming a farm's port; a --port URL is
// kept as it is.
TEST(DeviceMapNetworkTest, AMapFileOrAPortArgumentNamesAFarmsPort) {
    char pattern[] = "/tmp/orba-net-map-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path home = pattern;
    const char* old = std::getenv("XDG_CONFIG_HOME");
    const std::optional<std::string> previous = old ? std::optional<std::string>(old) : std::nullopt;
    setenv("XDG_CONFIG_HOME", home.c_str(), 1);
    fs::create_directories(DeviceMapDir());

    std::ofstream(DeviceMapEntry(3)) << "  rfc2217://farm:7001\r\n# the board on the left\n";
    EXPECT_EQ(ResolveDeviceName("\\\\.\\COM3"), fs::path("rfc2217://farm:7001"));
    // Any other plain file stays what it was: a path that opens as no port.
    std::ofstream(DeviceMapEntry(4)) << "/dev/ttyUSB0\n";
    EXPECT_EQ(ResolveDeviceName("\\\\.\\COM4"), DeviceMapEntry(4));
    // Links work as before.
    fs::create_symlink("/dev/null", DeviceMapEntry(5));
    EXPECT_EQ(ResolveDeviceName("\\\\.\\COM5"), DeviceMapEntry(5));

    EXPECT_EQ(PortDevice("tcp://[::1]:7002"), fs::path("tcp://[::1]:7002"));
    EXPECT_EQ(PortDevice("tcp://nohost"), std::nullopt);
    EXPECT_EQ(PortDevice("COM3"), fs::path("rfc2217://farm:7001"));

    if (previous) setenv("XDG_CONFIG_HOME", previous->c_str(), 1);
    else unsetenv("XDG_CONFIG_HOME");
    fs::remove_all(home);
}

}  // namespace
