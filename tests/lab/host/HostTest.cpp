// The lab host's two pieces of logic, without QEMU: the cable that must
// never stop reading either side, and the monitor protocol's outcomes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "tests/lab/host/Joiner.h"
#include "tests/lab/host/Qmp.h"

namespace {

// A socket pair per side: the test plays QEMU's end.
struct Side {
    int ours = -1, qemu = -1;
    Side() {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) == 0) ours = fds[0], qemu = fds[1];
    }
    ~Side() {
        close(ours);
        close(qemu);
    }
    std::string Drain() {
        std::string got;
        char buffer[65536];
        for (ssize_t n; (n = read(qemu, buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<std::size_t>(n));
        return got;
    }
};

enum { kUsb = 0, kUart = 1 };

TEST(LabJoiner, ReadsOneSideOnWhileTheOtherTakesNothing) {
    Side usb, uart;
    lab::Joiner joiner;
    joiner.SetSides(usb.ours, uart.ours);
    // The UART's QEMU end reads nothing: its socket fills, the joiner keeps
    // what does not fit, and the adapter's side is read all the same.
    const std::string chunk(8192, 'x');
    std::size_t sent = 0;
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(write(usb.qemu, chunk.data(), chunk.size()), static_cast<ssize_t>(chunk.size()));
        sent += chunk.size();
        EXPECT_NE(joiner.Events(kUsb) & POLLIN, 0) << "the adapter's side is always read";
        ASSERT_TRUE(joiner.Read(kUsb));
        ASSERT_TRUE(joiner.Write(kUart));
    }
    EXPECT_GT(joiner.waiting(kUart), 0u) << "the full side's bytes wait in memory";
    EXPECT_NE(joiner.Events(kUart) & POLLOUT, 0);
    // Once the UART reads again, every byte arrives, in order.
    std::string got;
    while (got.size() < sent) {
        got += uart.Drain();
        ASSERT_TRUE(joiner.Write(kUart));
    }
    EXPECT_EQ(got, std::string(sent, 'x'));
    EXPECT_EQ(joiner.carried(kUart), sent);
}

TEST(LabJoiner, WhatTheBoardSendsIntoAPulledCableIsLost) {
    Side usb, uart;
    lab::Joiner joiner;
    joiner.SetSides(usb.ours, uart.ours);
    ASSERT_EQ(write(uart.qemu, "before", 6), 6);
    ASSERT_TRUE(joiner.Read(kUart));
    joiner.SetAdapterPresent(false);
    EXPECT_EQ(joiner.waiting(kUsb), 0u) << "what waited for the adapter goes with it";
    ASSERT_EQ(write(uart.qemu, "while out", 9), 9);
    ASSERT_TRUE(joiner.Read(kUart));
    EXPECT_EQ(joiner.waiting(kUsb), 0u);
    joiner.SetAdapterPresent(true);
    ASSERT_EQ(write(uart.qemu, "after", 5), 5);
    ASSERT_TRUE(joiner.Read(kUart));
    ASSERT_TRUE(joiner.Write(kUsb));
    EXPECT_EQ(usb.Drain(), "after");
}

TEST(LabJoiner, ASideThatHangsUpIsReported) {
    Side usb, uart;
    lab::Joiner joiner;
    joiner.SetSides(usb.ours, uart.ours);
    close(uart.qemu);
    uart.qemu = -1;
    EXPECT_FALSE(joiner.Read(kUart));
}

TEST(LabQmp, OutcomesOfPullsAndPlugs) {
    lab::Qmp qmp("ftdi", "usb");
    EXPECT_TRUE(qmp.busy()) << "until the capabilities are answered";
    EXPECT_FALSE(qmp.Unplug());
    EXPECT_EQ(qmp.Feed("{\"QMP\": {\"version\": {}}}\r\n{\"return\": {}}\r\n"), std::nullopt);
    ASSERT_FALSE(qmp.busy());

    const auto del = qmp.Unplug();
    ASSERT_TRUE(del);
    EXPECT_NE(del->find("\"device_del\""), std::string::npos);
    EXPECT_NE(del->find("\"id\": \"ftdi\""), std::string::npos);
    EXPECT_FALSE(qmp.Plug()) << "one request at a time";
    // The answer comes before the guest has let go; only the event ends it,
    // and only for this device. A message may arrive in pieces.
    EXPECT_EQ(qmp.Feed("{\"return\": {}}\r\n"), std::nullopt);
    EXPECT_EQ(qmp.Feed("{\"event\": \"DEVICE_DELETED\", \"data\": {\"device\": \"other\"}}\r\n"), std::nullopt);
    EXPECT_EQ(qmp.Feed("{\"event\": \"DEVICE_DEL"), std::nullopt);
    EXPECT_EQ(qmp.Feed("ETED\", \"data\": {\"device\": \"ftdi\", \"path\": \"/machine/peripheral/ftdi\"}}\r\n"), "done");

    const auto add = qmp.Plug();
    ASSERT_TRUE(add);
    EXPECT_NE(add->find("\"driver\": \"usb-serial\""), std::string::npos);
    EXPECT_NE(add->find("\"chardev\": \"usb\""), std::string::npos);
    EXPECT_EQ(qmp.Feed("{\"return\": {}}\r\n"), "done");

    ASSERT_TRUE(qmp.Plug());
    const auto failed = qmp.Feed("{\"error\": {\"class\": \"GenericError\", \"desc\": \"Duplicate ID\"}}\r\n");
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->rfind("failed: ", 0), 0u);
    EXPECT_FALSE(qmp.busy());
}

}  // namespace
