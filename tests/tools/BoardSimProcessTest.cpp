// The real orba-board-sim and orba-mkimage, driven over a pseudo-terminal the
// way the monitoring tool drives a board: open the mapped port, reset, answer
// the prompts, stream an image, and read back what the board verified.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>

#include "tests/tools/BoardSimFixture.h"
#include "tests/tools/ChildProcess.h"
#include "tests/tools/WireForm.h"
#include "tools/common/SRecord.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tooltest::BoardSimProcess;
using tooltest::ChildProcess;
using tooltest::kPatience;
using tooltest::Port;
using tooltest::ReadFile;
using tooltest::ReadSummary;

TEST_F(BoardSimProcess, ProgramsGeneratedImagesAndCountsABadChecksum) {
    struct Case {
        const char* type;
        const char* size;
        const char* recordBytes;
        const char* base;
        std::uint64_t bytes;
    };
    for (const Case c : {Case{"1", "1K", "32", "0x0", 1024}, Case{"2", "100000", "251", "0x10000", 100000},
                         Case{"3", "1M", "128", "0x80000000", 1048576}}) {
        SCOPED_TRACE(testing::Message() << "S" << c.type << " " << c.size);
        const fs::path image = dir_ / "os.hex.tmp";
        const fs::path data = dir_ / "data.bin";
        ASSERT_EQ(tooltest::RunToEnd(tooltest::ToolPath("orba-mkimage"),
                                     {"--type", c.type, "--size", c.size, "--record-bytes", c.recordBytes, "--base",
                                      c.base, "--seed", "42", "--out", image.string(), "--data-out", data.string()}),
                  0);
        const std::string wire = tooltest::WireImage(ReadFile(image));

        const std::string device = StartBoard();
        ASSERT_FALSE(device.empty());
        ASSERT_TRUE(fs::is_symlink(link()));
        EXPECT_EQ(fs::read_symlink(link()), device);
        Port port(device);
        ASSERT_TRUE(port.ok());

        // The tool may close its port and open it again: the board's line
        // lives on meanwhile, and what it printed then is still there.
        port.Close();
        ASSERT_TRUE(board_->WriteStdin("reset\n"));
        SummaryWhen("resets", "1");
        ASSERT_TRUE(port.Open(device));
        ASSERT_TRUE(port.WaitFor("vmfltot"));
        port.Send(" ");
        ASSERT_TRUE(port.WaitFor("started"));
        port.Send("E");
        ASSERT_TRUE(port.WaitFor("OKAY"));
        port.Send("L");
        ASSERT_TRUE(port.WaitFor("Now"));
        ASSERT_EQ(port.Send(wire), wire.size());
        const auto done = port.WaitFor("Program");
        ASSERT_TRUE(done);
        EXPECT_NE(done->find("complete"), std::string::npos);
        SummaryWhen("end_records", "1");
        EXPECT_EQ(ReadFile(flashOut()), ReadFile(data)) << "the flash holds exactly the image's data";

        // A second load with one corrupted data byte under a valid frame.
        std::string first = tooltest::WireRecord(tools::EncodeRecord(1, 0, std::vector<std::uint8_t>{1, 2, 3}));
        first[5] ^= 0x01;
        port.Send("L");
        ASSERT_TRUE(port.WaitFor("Now"));
        port.Send(first + tooltest::WireRecord(tools::EncodeRecord(9, 0, {})));
        EXPECT_EQ(port.WaitFor("rejected"), "Record 1 rejected: bad checksum");
        ASSERT_TRUE(port.WaitFor("Program complete"));

        board_->CloseStdin();  // end of stdin quits
        EXPECT_EQ(board_->Wait(kPatience), 0);
        EXPECT_FALSE(fs::exists(fs::symlink_status(link()))) << "the map entry goes with the board";
        auto values = ReadSummary(summary());
        EXPECT_EQ(values["end_records"], "2");
        EXPECT_EQ(values["checksum_errors"], "1");
        EXPECT_EQ(values["framing_errors"], "0");
        EXPECT_EQ(values["stray_bytes"], "0");
        EXPECT_EQ(values["data_bytes"], std::to_string(c.bytes));
        EXPECT_EQ(values["resets"], "1");
        EXPECT_EQ(values["erases"], "1");
        EXPECT_EQ(std::stoul(values["flash_base"], nullptr, 16), std::stoul(c.base, nullptr, 16));
        EXPECT_EQ(ReadFile(flashOut()), ReadFile(data)) << "the bad record changed nothing";
        board_.reset();
    }
}

TEST_F(BoardSimProcess, StopsReadingOnRequestYetStillAnswersResetsAndSignals) {
    const std::string device = StartBoard({"--stop-reading-after", "100"});
    ASSERT_FALSE(device.empty());
    Port port(device);
    ASSERT_TRUE(port.ok());
    // The tool's sends stall once the line's buffers are full.
    const std::string flood(1 << 20, 'x');
    EXPECT_LT(port.Send(flood, 500ms), flood.size());
    board_->WriteStdin("save\n");
    EXPECT_EQ(SummaryWhen("received_bytes", "100")["stray_bytes"], "0") << "nothing read while halted";

    // SIGUSR1 resets the board; it still talks while it does not listen.
    ASSERT_EQ(kill(board_->pid(), SIGUSR1), 0);
    ASSERT_TRUE(port.WaitFor("vmfltot"));
    ASSERT_EQ(kill(board_->pid(), SIGTERM), 0);
    EXPECT_EQ(board_->Wait(kPatience), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(link())));
    EXPECT_EQ(ReadSummary(summary())["resets"], "1");
}

TEST_F(BoardSimProcess, ReplacesAStaleMapEntryButNotALiveOne) {
    fs::create_directories(link().parent_path());
    fs::create_symlink("/dev/pts/nonexistent-orba", link());
    const std::string device = StartBoard();
    ASSERT_FALSE(device.empty());
    EXPECT_EQ(fs::read_symlink(link()), device);

    // A second board cannot take COM7 while the first one holds it.
    ChildProcess second(tooltest::ToolPath("orba-board-sim"),
                        {"--com", "7", "--config-home", (dir_ / "config").string(), "--quiet"});
    EXPECT_EQ(second.Wait(kPatience), 1);
    EXPECT_EQ(fs::read_symlink(link()), device);

    board_->WriteStdin("quit\n");
    EXPECT_EQ(board_->Wait(kPatience), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(link())));
}

TEST(MkImageProcess, RefusesBadArguments) {
    const std::vector<std::vector<std::string>> wrong = {
        {"--size", "1K"},                                             // no --out
        {"--out", "/tmp/unused-orba.hex", "--type", "4"},
        {"--out", "/tmp/unused-orba.hex", "--type", "1", "--size", "1M"},
    };
    for (const auto& args : wrong) EXPECT_EQ(tooltest::RunToEnd(tooltest::ToolPath("orba-mkimage"), args), 2);
    EXPECT_EQ(tooltest::RunToEnd(tooltest::ToolPath("orba-mkimage"), {"--out", "/nonexistent-dir/os.hex"}), 1);
}

}  // namespace
