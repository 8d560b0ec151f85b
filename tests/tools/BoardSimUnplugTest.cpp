// The simulated board unplugged and plugged back in, as a pulled USB adapter:
// the port the tool holds hangs up and the map entry goes; plugged in, the
// board comes back on a new pty under the same COM name and has kept its
// flash and counters.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>

#include "tests/tools/BoardSimFixture.h"
#include "tests/tools/WireForm.h"
#include "tools/common/SRecord.h"

namespace {

namespace fs = std::filesystem;
using tooltest::BoardSimProcess;
using tooltest::kPatience;
using tooltest::Port;
using tooltest::ReadFile;

// After the hang-up, as the tool meets it: reads end, writes fail.
void ExpectHungUp(const Port& port) {
    char byte = 0;
    const ssize_t got = read(port.fd(), &byte, 1);
    EXPECT_TRUE(got == 0 || (got < 0 && errno == EIO)) << "read gave " << got << ", errno " << errno;
    errno = 0;
    EXPECT_EQ(write(port.fd(), "x", 1), -1);
    EXPECT_EQ(errno, EIO);
}

TEST_F(BoardSimProcess, UnplugsAndPlugsBackInOnANewPtyOnStdinCommands) {
    const std::string device = StartBoard();
    ASSERT_FALSE(device.empty());
    Port port(device);
    ASSERT_TRUE(port.ok());
    ASSERT_TRUE(board_->WriteStdin("reset\n"));
    ASSERT_TRUE(port.WaitFor("vmfltot"));
    port.Send(" ");
    ASSERT_TRUE(port.WaitFor("started"));

    ASSERT_TRUE(board_->WriteStdin("unplug\n"));
    ASSERT_TRUE(port.WaitForHangUp()) << "the open port hangs up";
    ExpectHungUp(port);
    EXPECT_FALSE(fs::exists(fs::symlink_status(link()))) << "the map entry goes before the line";
    EXPECT_FALSE(fs::exists(device)) << "the node goes although the tool still holds it";
    auto values = SummaryWhen("unplugs", "1");
    EXPECT_EQ(values["resets"], "1");
    EXPECT_EQ(values["received_bytes"], "1");
    ASSERT_TRUE(board_->WriteStdin("unplug\n"));  // already unplugged: nothing happens

    // The tool lets go of the dead port: its number is free again, yet the
    // board comes back on another one.
    port.Close();
    ASSERT_TRUE(board_->WriteStdin("plug\n"));
    const auto again = board_->ReadLine(kPatience);
    ASSERT_TRUE(again) << "the new path on stdout";
    EXPECT_NE(*again, device);
    ASSERT_TRUE(fs::is_symlink(fs::symlink_status(link()))) << "mapped again before the path is printed";
    EXPECT_EQ(fs::read_symlink(link()), *again);
    ASSERT_TRUE(port.Open(link().string())) << "opened through the map, as the tool does";
    ASSERT_TRUE(board_->WriteStdin("reset\n"));
    ASSERT_TRUE(port.WaitFor("vmfltot"));
    port.Send(" ");
    ASSERT_TRUE(port.WaitFor("started"));
    values = SummaryWhen("received_bytes", "2");  // counters kept across the unplug
    EXPECT_EQ(values["resets"], "2");
    EXPECT_EQ(values["unplugs"], "1");

    // Both at once; the tool still holds the old port this time.
    ASSERT_TRUE(board_->WriteStdin("plug\nreplug\n"));  // plugged already: nothing, then a new pty
    ASSERT_TRUE(port.WaitForHangUp());
    const auto third = board_->ReadLine(kPatience);
    ASSERT_TRUE(third);
    EXPECT_NE(*third, *again);
    EXPECT_EQ(fs::read_symlink(link()), *third);
    Port fresh(link().string());
    ASSERT_TRUE(fresh.ok());
    ASSERT_TRUE(board_->WriteStdin("reset\n"));
    ASSERT_TRUE(fresh.WaitFor("vmfltot"));
    EXPECT_EQ(SummaryWhen("resets", "3")["unplugs"], "2");

    board_->CloseStdin();
    EXPECT_EQ(board_->Wait(kPatience), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(link())));
}

TEST_F(BoardSimProcess, Sigusr2UnplugsAndPlugsBackIn) {
    const std::string device = StartBoard();
    ASSERT_FALSE(device.empty());
    Port port(device);
    ASSERT_TRUE(port.ok());

    ASSERT_EQ(kill(board_->pid(), SIGUSR2), 0);
    ASSERT_TRUE(port.WaitForHangUp());
    ExpectHungUp(port);
    EXPECT_FALSE(fs::exists(fs::symlink_status(link())));

    ASSERT_EQ(kill(board_->pid(), SIGUSR2), 0);
    const auto again = board_->ReadLine(kPatience);
    ASSERT_TRUE(again);
    EXPECT_NE(*again, device);
    EXPECT_EQ(fs::read_symlink(link()), *again);
    Port fresh(link().string());
    ASSERT_TRUE(fresh.ok());
    ASSERT_EQ(kill(board_->pid(), SIGUSR1), 0);
    ASSERT_TRUE(fresh.WaitFor("vmfltot"));

    ASSERT_EQ(kill(board_->pid(), SIGTERM), 0);
    EXPECT_EQ(board_->Wait(kPatience), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(link())));
    EXPECT_EQ(tooltest::ReadSummary(summary())["unplugs"], "1");
}

TEST_F(BoardSimProcess, WhatTheBoardWasSendingIsLostWithTheCable) {
    // At 300 bits/s the banner takes about three seconds to go out.
    const std::string device = StartBoard({"--baud", "300"});
    ASSERT_FALSE(device.empty());
    Port port(device);
    ASSERT_TRUE(port.ok());
    ASSERT_TRUE(board_->WriteStdin("reset\n"));
    EXPECT_EQ(port.WaitFor(""), "") << "the banner's first, empty line";
    ASSERT_TRUE(board_->WriteStdin("unplug\nplug\nsay hello\n"));
    ASSERT_TRUE(port.WaitForHangUp());
    const auto again = board_->ReadLine(kPatience);
    ASSERT_TRUE(again);
    Port fresh(*again);
    ASSERT_TRUE(fresh.ok());
    EXPECT_EQ(fresh.WaitFor(""), "hello") << "no rest of the banner first";
}

// S1 records of 32 bytes (39 bytes each on the line) closed by an S9 (7).
struct TestImage {
    std::string wire;
    std::string data;
};

TestImage MakeImage(int records) {
    TestImage image;
    for (int i = 0; i < records; ++i) {
        std::vector<std::uint8_t> bytes(32);
        for (std::size_t j = 0; j < bytes.size(); ++j) bytes[j] = static_cast<std::uint8_t>(i * 32 + j * 7);
        image.wire += tooltest::WireRecord(tools::EncodeRecord(1, static_cast<std::uint32_t>(32 * i), bytes));
        image.data.append(bytes.begin(), bytes.end());
    }
    image.wire += tooltest::WireRecord(tools::EncodeRecord(9, 0, {}));
    return image;
}

TEST_F(BoardSimProcess, UnplugsAfterTheChosenImageByteAndComesBack) {
    const TestImage image = MakeImage(10);
    ASSERT_EQ(image.wire.size(), 10u * 39 + 7);
    for (const std::optional<int> replugAfter : {std::optional<int>(300), std::optional<int>()}) {
        SCOPED_TRACE(replugAfter ? "--replug-after " + std::to_string(*replugAfter) : "no --replug-after");
        std::vector<std::string> extra = {"--unplug-after", "100", "--record-timeout", "200"};
        if (replugAfter) extra.insert(extra.end(), {"--replug-after", std::to_string(*replugAfter)});
        const std::string device = StartBoard(extra);
        ASSERT_FALSE(device.empty());
        Port port(device);
        ASSERT_TRUE(port.ok());
        ASSERT_TRUE(board_->WriteStdin("reset\n"));
        ASSERT_TRUE(port.WaitFor("vmfltot"));
        port.Send(" ");
        ASSERT_TRUE(port.WaitFor("started"));
        port.Send("E");
        ASSERT_TRUE(port.WaitFor("OKAY"));
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link()))) << "commands do not unplug it";
        port.Send("L");
        ASSERT_TRUE(port.WaitFor("Now"));
        port.Send(image.wire, std::chrono::seconds(5));  // cut short once the line hangs up
        ASSERT_TRUE(port.WaitForHangUp());
        ExpectHungUp(port);

        // The board runs on: the record cut in two times out on the quiet line.
        auto values = SummaryWhen("framing_errors", "1");
        EXPECT_EQ(values["received_bytes"], "103") << "\" EL\" and exactly 100 bytes of the image";
        EXPECT_EQ(values["data_records"], "2");
        EXPECT_EQ(values["unplugs"], "1");
        EXPECT_EQ(values["end_records"], "0");
        if (!replugAfter) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(link()))) << "stays unplugged until told";
            ASSERT_TRUE(board_->WriteStdin("plug\n"));
        }
        const auto again = board_->ReadLine(kPatience);
        ASSERT_TRUE(again) << "plugged back in";
        EXPECT_NE(*again, device);
        EXPECT_EQ(fs::read_symlink(link()), *again);

        // The tool starts over; the trigger fired once, this transfer goes through.
        Port fresh(link().string());
        ASSERT_TRUE(fresh.ok());
        ASSERT_TRUE(board_->WriteStdin("reset\n"));
        ASSERT_TRUE(fresh.WaitFor("vmfltot"));
        fresh.Send(" ");
        ASSERT_TRUE(fresh.WaitFor("started"));
        fresh.Send("E");
        ASSERT_TRUE(fresh.WaitFor("OKAY"));
        fresh.Send("L");
        ASSERT_TRUE(fresh.WaitFor("Now"));
        ASSERT_EQ(fresh.Send(image.wire), image.wire.size());
        ASSERT_TRUE(fresh.WaitFor("Program complete"));
        values = SummaryWhen("end_records", "1");
        EXPECT_EQ(values["data_records"], "12");
        EXPECT_EQ(values["received_bytes"], std::to_string(103 + 3 + image.wire.size()));
        EXPECT_EQ(values["unplugs"], "1");
        EXPECT_EQ(ReadFile(flashOut()), image.data);

        board_->CloseStdin();
        EXPECT_EQ(board_->Wait(kPatience), 0);
        EXPECT_FALSE(fs::exists(fs::symlink_status(link())));
        board_.reset();
    }
}

}  // namespace
