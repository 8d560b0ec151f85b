// The simulated board on a tty that already exists (--device), as in the lab
// where it plays on a UART: here the tty is a pseudo-terminal's slave and the
// test is the tool at its master. The board sets the line itself, makes no
// pty and no map entry unless asked, and lets go of the line when unplugged.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>

#include "tests/tools/BoardSimFixture.h"
#include "tests/tools/WireForm.h"
#include "tools/common/SRecord.h"

namespace {

namespace fs = std::filesystem;
using tooltest::BoardSimProcess;
using tooltest::ChildProcess;
using tooltest::kPatience;
using tooltest::Port;

class BoardSimOnDevice : public BoardSimProcess {
protected:
    void SetUp() override {
        BoardSimProcess::SetUp();
        const int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(master, 0);
        ASSERT_EQ(grantpt(master), 0);
        ASSERT_EQ(unlockpt(master), 0);
        tool.Adopt(master);
        slave = ptsname(master);
        // A terminal as a login leaves it: cooked, echoing, 38400 baud.
        heldSlave = open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(heldSlave, 0);
        termios t{};
        ASSERT_EQ(tcgetattr(heldSlave, &t), 0);
        t.c_lflag |= ICANON | ECHO;
        t.c_oflag |= OPOST | ONLCR;
        cfsetspeed(&t, B38400);
        ASSERT_EQ(tcsetattr(heldSlave, TCSANOW, &t), 0);
    }
    void TearDown() override {
        BoardSimProcess::TearDown();
        if (heldSlave >= 0) close(heldSlave);
    }

    // The board on the slave; what it printed on stdout first.
    std::string Start(std::vector<std::string> extra) {
        std::vector<std::string> args = {"--device", slave, "--print-path", "--config-home", (dir_ / "config").string(),
                                         "--summary", summary().string(), "--flash-out", flashOut().string(),
                                         "--reply-delay", "5"};
        args.insert(args.end(), extra.begin(), extra.end());
        board_ = std::make_unique<ChildProcess>(tooltest::ToolPath("orba-board-sim"), args);
        EXPECT_TRUE(board_->started());
        return board_->ReadLine(kPatience).value_or("");
    }

    Port tool;
    std::string slave;
    int heldSlave = -1;
};

TEST_F(BoardSimOnDevice, SetsTheLineRawAt57600AndMapsNothingUnlessAsked) {
    for (const bool mapped : {false, true}) {
        SCOPED_TRACE(mapped ? "with --com 7" : "without --com");
        ASSERT_EQ(Start(mapped ? std::vector<std::string>{"--com", "7"} : std::vector<std::string>{}), slave);
        termios t{};
        ASSERT_EQ(tcgetattr(heldSlave, &t), 0);
        EXPECT_EQ(cfgetospeed(&t), B57600);
        EXPECT_EQ(cfgetispeed(&t), B57600);
        EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
        EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
        EXPECT_EQ(t.c_oflag & OPOST, 0u);
        EXPECT_EQ(t.c_iflag & (IXON | ICRNL), 0u);
        if (mapped) EXPECT_EQ(fs::read_symlink(link()), slave);
        else EXPECT_FALSE(fs::exists(fs::symlink_status(link()))) << "no map entry unless asked";
        board_->CloseStdin();
        EXPECT_EQ(board_->Wait(kPatience), 0);
        EXPECT_FALSE(fs::exists(fs::symlink_status(link()))) << "an entry goes with the board";
        EXPECT_TRUE(fs::exists(slave)) << "the line itself stays";
    }
}

TEST_F(BoardSimOnDevice, ProgramsAnImageAndLetsGoOfTheLineWhileUnplugged) {
    ASSERT_EQ(Start({}), slave);
    ASSERT_TRUE(board_->WriteStdin("reset\n"));
    ASSERT_TRUE(tool.WaitFor("vmfltot"));
    tool.Send(" ");
    ASSERT_TRUE(tool.WaitFor("started"));
    tool.Send("E");
    ASSERT_TRUE(tool.WaitFor("OKAY"));
    tool.Send("L");
    ASSERT_TRUE(tool.WaitFor("Now"));
    const std::vector<std::uint8_t> data = {0xDE, 0xAD, 0xBE, 0xEF};
    const std::string wire = tooltest::WireRecord(tools::EncodeRecord(1, 0x100, data)) +
                             tooltest::WireRecord(tools::EncodeRecord(9, 0, {}));
    ASSERT_EQ(tool.Send(wire), wire.size());
    ASSERT_TRUE(tool.WaitFor("Program complete"));
    SummaryWhen("end_records", "1");
    EXPECT_EQ(tooltest::ReadFile(flashOut()), std::string(data.begin(), data.end()));

    // Unplugged, the board holds the line no more: with the test's own
    // descriptor closed too, the pty's slave has no user left, which its
    // master sees as a hang-up.
    ASSERT_TRUE(board_->WriteStdin("unplug\n"));
    SummaryWhen("unplugs", "1");
    close(heldSlave);
    heldSlave = -1;
    EXPECT_TRUE(tool.WaitForHangUp()) << "nobody holds the slave while unplugged";

    // Plugged back in, the same line, set again, and the board answers on it.
    ASSERT_TRUE(board_->WriteStdin("plug\n"));
    EXPECT_EQ(board_->ReadLine(kPatience), slave);
    ASSERT_TRUE(board_->WriteStdin("reset\n"));
    EXPECT_TRUE(tool.WaitFor("vmfltot"));
}

TEST_F(BoardSimOnDevice, ADeviceThatCannotBeOpenedEndsTheBoardWithAMessage) {
    for (const std::string device : {"/nonexistent/ttyX", "/dev/null"}) {
        SCOPED_TRACE(device);
        ChildProcess board(tooltest::ToolPath("orba-board-sim"), {"--device", device, "--quiet"});
        ASSERT_TRUE(board.started());
        EXPECT_EQ(board.Wait(kPatience), 1);
    }
}

}  // namespace
