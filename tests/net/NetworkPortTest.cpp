// A NetworkPort against a socket this test serves itself: the pace of the
// output count, telnet's escaping of 0xFF both ways, the line functions as
// the server receives them, a server's refusal before and after the open,
// and a reset connection as a loss.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/linux/NetworkPort.h"
#include "platform/net/Rfc2217.h"
#include "tests/net/RecordingServer.h"
#include "tests/support/WaitUntil.h"

namespace {

using namespace platform;
using namespace nettest;
using Clock = std::chrono::steady_clock;

DeviceControlBlock Settings(std::uint32_t baud) {
    DeviceControlBlock dcb;
    dcb.BaudRate = baud;
    dcb.ByteSize = 8;
    dcb.Flags = kDcbBinary | kDcbDtrControlEnable | kDcbRtsControlEnable;
    return dcb;
}

// What the board's side sent through `port`, until `wanted` bytes or 10 s;
// a read that fails fails the test.
std::string ReadFromPort(NetworkPort& port, std::size_t wanted) {
    std::string got;
    testsupport::WaitUntil([&] {
        char buffer[16];
        std::uint32_t read = 0;
        if (!port.Read(buffer, sizeof buffer, read)) {
            ADD_FAILURE() << "the port's read failed";
            return true;
        }
        got.append(buffer, read);
        return got.size() >= wanted;
    },
                           std::chrono::seconds(10));
    return got;
}

// A raw port opens once its 100 ms wait for a refusal is over: the server
// side accepts meanwhile, from a thread.
std::unique_ptr<NetworkPort> OpenWithServer(Listener& listener, PortUrl::Kind kind, OpenFailure& why,
                                            const std::string& greeting = {}, bool closeAfter = false) {
    std::thread server([&] {
        if (listener.Accept() < 0) return;
        if (!greeting.empty()) send(listener.client(), greeting.data(), greeting.size(), MSG_NOSIGNAL);
        if (closeAfter) shutdown(listener.client(), SHUT_RDWR);
    });
    auto port = NetworkPort::Open(listener.Url(kind), why);
    server.join();
    return port;
}

TEST(NetworkPortTest, TheOutputCountIsWhatTheLineCouldNotHaveCarriedYet) {
    Listener listener;
    OpenFailure why;
    auto port = OpenWithServer(listener, PortUrl::Kind::kRaw, why);
    ASSERT_TRUE(port) << why.text;
    ASSERT_TRUE(port->ApplySettings(Settings(9600)));  // 960 bytes a second
    ASSERT_TRUE(port->SetQueueSizes(2048, 2048));
    const std::string block(960, 'b');
    std::uint32_t written = 0;
    ASSERT_TRUE(port->Write(block.data(), std::uint32_t(block.size()), written));
    EXPECT_EQ(written, 960u);
    CommStatus status;
    ASSERT_TRUE(port->QueueCounts(status));
    // The socket took it all at once; the line has a second's work.
    EXPECT_GT(status.cbOutQue, 900u);
    EXPECT_LE(status.cbOutQue, 960u);
    EXPECT_EQ(listener.Read(960), block) << "every byte went out, none held back for ever";
}

TEST(NetworkPortTest, TelnetEscapesA0xFFEachWayAndTheLineSettingsGoFirst) {
    Listener listener;
    OpenFailure why;
    // No answer to the speed comes: the open goes on after its wait.
    auto port = OpenWithServer(listener, PortUrl::Kind::kRfc2217, why);
    ASSERT_TRUE(port) << why.text;
    // WILL COM-PORT-OPTION, then SET-BAUDRATE 57600 among the settings.
    const std::string baud("\xff\xfa\x2c\x01\x00\x00\xe1\x00\xff\xf0", 10);
    std::string opening;
    listener.ReadInto(opening, [&](const std::string& wire) { return wire.find(baud) != std::string::npos; });
    EXPECT_NE(opening.find("\xff\xfb\x2c"), std::string::npos);
    EXPECT_NE(opening.find(baud), std::string::npos);

    std::uint32_t written = 0;
    ASSERT_TRUE(port->Write("a\xff" "b", 3, written));
    CommStatus poll;
    ASSERT_TRUE(port->QueueCounts(poll));  // a poll hands over what was held back
    std::string got;
    listener.ReadInto(got, [](const std::string& wire) { return wire.find("b") != std::string::npos; });
    EXPECT_NE(got.find("a\xff\xff" "b"), std::string::npos);

    const std::string fromBoard = "x\xff\xffy";
    send(listener.client(), fromBoard.data(), fromBoard.size(), MSG_NOSIGNAL);
    EXPECT_EQ(ReadFromPort(*port, 3), "x\xffy");
}

// A DTR pulse and a break reach the server as one SET-CONTROL each, in
// order, and nothing else: no line setting is sent again, and the line
// carries bytes both ways afterwards.
TEST(NetworkPortTest, OverRfc2217EachLineFunctionIsOneSetControl) {
    Listener listener;
    OpenFailure why;
    auto port = OpenWithServer(listener, PortUrl::Kind::kRfc2217, why);
    ASSERT_TRUE(port) << why.text;
    const std::size_t opening = rfc2217::LineCommands(Settings(57600)).size();
    ASSERT_EQ(Received(listener, [&](const auto& d) { return d.comPort.size() >= opening; }).comPort.size(), opening);

    for (const std::uint32_t function : {kClrDtr, kSetDtr, kSetBreak, kClrBreak}) {
        EXPECT_TRUE(port->LineFunction(function)) << function;
        EXPECT_EQ(port->LineFunctionText(), "");
    }
    std::uint32_t written = 0;
    ASSERT_TRUE(port->Write("ok", 2, written));
    CommStatus status;
    ASSERT_TRUE(port->QueueCounts(status));  // a poll hands over what was held back
    const TelnetReceived after = Received(listener, [](const auto& d) { return d.data.size() >= 2; });
    const std::vector<std::string> expected = {"\x05\x09", "\x05\x08", "\x05\x05", "\x05\x06"};
    EXPECT_EQ(after.comPort, expected);
    EXPECT_EQ(after.data, "ok");

    send(listener.client(), "yes", 3, MSG_NOSIGNAL);
    EXPECT_EQ(ReadFromPort(*port, 3), "yes");
}

// A raw port carries bytes and nothing else: every line function is
// refused with the reason, and the port goes on carrying bytes.
TEST(NetworkPortTest, OverRawTcpALineFunctionIsRefusedWithItsReason) {
    Listener listener;
    OpenFailure why;
    auto port = OpenWithServer(listener, PortUrl::Kind::kRaw, why);
    ASSERT_TRUE(port) << why.text;
    for (const std::uint32_t function : {kSetRts, kClrRts, kSetDtr, kClrDtr, kSetBreak, kClrBreak}) {
        EXPECT_FALSE(port->LineFunction(function)) << function;
        EXPECT_EQ(port->LineFunctionText(), "a raw TCP port carries no break and no modem lines");
    }
    EXPECT_FALSE(port->Lost());
    std::uint32_t written = 0;
    ASSERT_TRUE(port->Write("ok", 2, written));
    CommStatus status;
    ASSERT_TRUE(port->QueueCounts(status));
    EXPECT_EQ(listener.Read(2), "ok") << "nothing but the bytes";
}

TEST(NetworkPortTest, AServersRefusalAtTheOpenIsToldInWords) {
    Listener listener;
    OpenFailure why;
    auto port = OpenWithServer(listener, PortUrl::Kind::kRaw, why, "Port already in use\r\n", true);
    EXPECT_FALSE(port);
    EXPECT_EQ(why.kind, OpenFailure::Kind::kBusy);
    EXPECT_NE(why.text.find("in use by another program"), std::string::npos) << why.text;
}

// ser2net refuses a client that comes while it still closes its device
// after the last one: the open tries again, saying so once, and is served
// once the device is free; a device that stays held is refused after the
// bounded wait, in the server's words.
TEST(NetworkPortTest, ADeviceStillClosingAfterTheLastClientIsTriedAgainForABoundedTime) {
    const std::string refusal = "Port's device already in use\r\n";
    for (const int refusals : {3, -1}) {
        SCOPED_TRACE(refusals);
        Listener listener;
        std::atomic<bool> done = false;
        std::thread server([&] {
            for (int n = 0; !done; ++n) {
                pollfd p{listener.fd(), POLLIN, 0};
                if (poll(&p, 1, 20) <= 0) continue;
                const int client = accept(listener.fd(), nullptr, nullptr);
                if (refusals >= 0 && n >= refusals) {
                    listener.Keep(client);
                    return;
                }
                send(client, refusal.data(), refusal.size(), MSG_NOSIGNAL);
                shutdown(client, SHUT_RDWR);
                close(client);
            }
        });
        std::vector<std::string> notices;
        OpenFailure why;
        const auto start = Clock::now();
        auto port = NetworkPort::Open(listener.Url(PortUrl::Kind::kRaw), why, nullptr,
                                      [&](const std::string& line) { notices.push_back(line); });
        const auto took = Clock::now() - start;
        done = true;
        server.join();
        ASSERT_EQ(notices.size(), 1u) << "said once";
        EXPECT_NE(notices[0].find("has not yet closed its device"), std::string::npos) << notices[0];
        if (refusals >= 0) {
            EXPECT_TRUE(port) << why.text;
        } else {
            EXPECT_FALSE(port);
            EXPECT_GE(took, std::chrono::seconds(3)) << "refused only once the wait is over";
            EXPECT_EQ(why.kind, OpenFailure::Kind::kBusy);
            EXPECT_NE(why.text.find("in use by another program (the server says \"Port's device already in use\")"),
                      std::string::npos)
                << why.text;
        }
    }
}

TEST(NetworkPortTest, AConnectionClosedByTheServerIsALoss) {
    Listener listener;
    OpenFailure why;
    auto port = OpenWithServer(listener, PortUrl::Kind::kRaw, why);
    ASSERT_TRUE(port) << why.text;
    shutdown(listener.client(), SHUT_RDWR);
    CommStatus status;
    testsupport::WaitUntil([&] { return !port->QueueCounts(status); }, std::chrono::seconds(10),
                           std::chrono::milliseconds(10));
    EXPECT_TRUE(port->Lost());
    EXPECT_NE(port->LossText().find("closed the connection"), std::string::npos) << port->LossText();
    std::uint32_t written = 0;
    EXPECT_FALSE(port->Write("x", 1, written));
}

TEST(NetworkPortTest, NoServerIsAnOpenFailureInWords) {
    PortUrl url;
    {
        Listener gone;
        url = gone.Url(PortUrl::Kind::kRaw);
    }
    OpenFailure why;
    EXPECT_FALSE(NetworkPort::Open(url, why));
    EXPECT_NE(why.text.find("no port server listens there"), std::string::npos) << why.text;
}

}  // namespace
