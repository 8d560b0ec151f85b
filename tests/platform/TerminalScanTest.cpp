// Reading /proc and /sys for the terminal check, over stand-in folders. An
// entry that opens but cannot be read (a process that ended between the two;
// here a folder where a file should be, which fails the read the same way) is
// left out and never stops the scan.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/linux/TerminalScan.h"

namespace {

namespace fs = std::filesystem;
using namespace platform;

void Write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

TEST(TerminalScanTest, AnEntryThatCannotBeReadIsLeftOutAndTheRestAreRead) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const fs::path proc = fs::path(root.path().toStdString()) / "proc";
    const fs::path sys = fs::path(root.path().toStdString()) / "sys";
    const std::string tail = " 0 0 0 0 -1 4194560 100 0 0 0 0 0 0 0 20 0 1 0 1000 0 0";
    // tty_nr 34819 is 136:3.
    Write(proc / "4242" / "stat", "4242 (bash) S 4241 4242 4242 34819" + tail);
    fs::create_directories(proc / "4300" / "stat");  // opens, then the read fails
    fs::create_directories(proc / "4301");            // gone before its stat was opened
    Write(proc / "self" / "stat", "1 (init) S 0 1 1 34819" + tail);  // not a pid folder

    std::vector<ProcessTerminal> got;
    ASSERT_NO_THROW(got = ReadProcessTerminals(proc));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].pid, 4242);
    EXPECT_EQ(got[0].tty, (DeviceNumber{136, 3}));

    Write(sys / "class" / "tty" / "ttyS0" / "dev", "4:64\n");
    Write(sys / "class" / "tty" / "console" / "active", "ttyS0\n");
    fs::create_directories(sys / "class" / "tty" / "tty0" / "active");
    std::vector<DeviceNumber> consoles;
    ASSERT_NO_THROW(consoles = ReadKernelConsoles(sys));
    EXPECT_EQ(consoles, std::vector<DeviceNumber>{(DeviceNumber{4, 64})});
}

}  // namespace
