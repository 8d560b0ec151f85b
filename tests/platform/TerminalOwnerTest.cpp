// Whose terminal a tty is, from what /proc and /sys say; and which device
// found under a lost one's name may be taken again. Pure logic, no I/O.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/linux/DeviceWay.h"
#include "platform/linux/TerminalOwner.h"

namespace {

using namespace platform;

// tty_nr as the kernel writes it for major:minor.
long long TtyNr(unsigned major, unsigned minor) { return (minor & 0xff) | (major << 8) | ((minor & ~0xffu) << 12); }

// After the closing parenthesis come state, parent, process group, session and tty_nr. The third
// case sets group 99 apart from session 12, so reading the wrong field shows, and its command must
// run to the last closing parenthesis, not the first. A malformed line gives no result, not a
// half-filled one.
TEST(TerminalOwnerTest, ProcStatLinesGiveTheProcessItsSessionAndItsTerminal) {
    struct Case {
        const char* what;
        std::string line;
        std::optional<ProcessTerminal> expected;
    };
    // The fields after tty_nr. The leading space lets it be appended straight to the number.
    const std::string tail = " 0 0 0 0 -1 4194560 100 0 0 0 0 0 0 0 20 0 1 0 1000 0 0";
    const Case cases[] = {
        {"a shell on /dev/pts/3", "4242 (bash) S 4241 4242 4242 " + std::to_string(TtyNr(136, 3)) + tail,
         ProcessTerminal{4242, "bash", 4242, {136, 3}}},
        {"a minor past 255", "7 (agetty) S 1 7 7 " + std::to_string(TtyNr(136, 300)) + tail,
         ProcessTerminal{7, "agetty", 7, {136, 300}}},
        {"a command with spaces and parentheses", "99 (a (b) c) R 1 99 12 " + std::to_string(TtyNr(4, 64)) + tail,
         ProcessTerminal{99, "a (b) c", 12, {4, 64}}},
        {"no terminal", "5 (kworker/0:1) I 2 0 0 0" + tail, ProcessTerminal{5, "kworker/0:1", 0, {0, 0}}},
        {"cut short", "5 (cut) S 1 5", std::nullopt},
        {"no parentheses", "5 cut S 1 5 5 0", std::nullopt},
        {"no pid", "(bash) S 1 5 5 0", std::nullopt},
        {"a pid that is no number", "x1 (bash) S 1 5 5 0" + tail, std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<ProcessTerminal> got = ParseProcStat(c.line);
        // A mismatch ends the whole test here, so a missing result is not dereferenced below.
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (!got) continue;
        EXPECT_EQ(got->pid, c.expected->pid);
        EXPECT_EQ(got->command, c.expected->command);
        EXPECT_EQ(got->session, c.expected->session);
        EXPECT_EQ(got->tty, c.expected->tty);
    }
}

TEST(TerminalOwnerTest, TheKernelsConsolesAreTheListedTtysWithTtyZeroFollowedToTheActiveOne) {
    using Names = std::vector<std::string>;
    EXPECT_EQ(KernelConsoleNames("ttyS0\n", ""), Names{"ttyS0"});
    // The active terminal goes right after tty0, which stays in the list, and the order is
    // otherwise kept.
    EXPECT_EQ(KernelConsoleNames("tty0 ttyS0\n", "tty2\n"), (Names{"tty0", "tty2", "ttyS0"}));
    EXPECT_EQ(KernelConsoleNames("ttyS0", "tty2"), Names{"ttyS0"}) << "tty0 not a console: its VT is not either";
    EXPECT_EQ(KernelConsoleNames("", "tty2"), Names{});
    EXPECT_EQ(ParseDeviceNumber("4:64\n"), (DeviceNumber{4, 64}));
    // The minor is a plain number here, not split into two bit groups as in tty_nr.
    EXPECT_EQ(ParseDeviceNumber("136:1030"), (DeviceNumber{136, 1030}));
    EXPECT_EQ(ParseDeviceNumber("4-64"), std::nullopt);
    EXPECT_EQ(ParseDeviceNumber(":64"), std::nullopt);
    EXPECT_EQ(ParseDeviceNumber(""), std::nullopt);
}

TEST(TerminalOwnerTest, ATerminalInUseNamesItsSessionsLeaderAndTheConsoleIsNamedAsSuch) {
    const DeviceNumber pts3{136, 3}, ttyS0{4, 64}, ttyUsb0{188, 0};
    // Each row is pid, command, session and terminal. The leader is the process whose pid equals
    // its session: 4242 for 136:3. Session 800 has no process 800 here, so 900, the lowest pid on
    // 136:4, is named instead. The 0:0 of sshd means no terminal.
    const std::vector<ProcessTerminal> processes = {
        {4300, "vim", 4242, pts3},  // a child first in /proc's order
        {4242, "bash", 4242, pts3},
        {4100, "sshd", 4100, {0, 0}},
        {900, "orphan", 800, {136, 4}},  // its session's leader has gone
        {950, "orphan2", 800, {136, 4}},
    };
    // Only ttyS0 is listed, so /dev/console has to be recognised by its own number, 5:1.
    const std::vector<DeviceNumber> consoles = {ttyS0};
    struct Case {
        const char* what;
        DeviceNumber device;
        std::optional<std::string> reason;
    };
    const Case cases[] = {
        {"a shell's terminal", pts3, "is the terminal of process 4242 (bash)"},
        {"a session whose leader has gone: its lowest process", {136, 4}, "is the terminal of process 900 (orphan)"},
        {"the kernel's console", ttyS0, "is the kernel's console"},
        {"/dev/console", {5, 1}, "is the kernel's console"},
        {"/dev/tty", {5, 0}, "is the terminal of the program that opens it"},
        {"/dev/tty0", {4, 0}, "is the active virtual terminal"},
        {"an adapter nobody has", ttyUsb0, std::nullopt},
        {"a free pseudo-terminal", {136, 7}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ForeignTerminalReason(c.device, processes, consoles), c.reason);
    }
    // Linux gives pseudo-terminal slaves the majors 136 to 143. The largest 20-bit minor, 1048575,
    // is tried at the upper end.
    EXPECT_TRUE(IsPseudoTerminal({136, 0}));
    EXPECT_TRUE(IsPseudoTerminal({143, 1048575}));
    EXPECT_FALSE(IsPseudoTerminal({188, 0}));
    EXPECT_FALSE(IsPseudoTerminal({4, 64}));
}

// The kernel reuses pseudo-terminal numbers, so after a loss the same /dev/pts name can belong to
// a stranger. The links followed at the open are therefore compared with those found now: a
// pseudo-terminal needs a difference between them, while other devices are taken again with the
// way unchanged.
TEST(DeviceWayTest, APseudoTerminalIsTakenAgainOnlyThroughAWayMadeSinceTheOpen) {
    const LinkIdentity entry{10, 500, "/dev/pts/3", 1000, 5};
    const LinkIdentity bridge{10, 600, "/dev/pts/3", 1000, 7};
    const LinkIdentity entryToBridge{10, 500, "/tmp/board", 1000, 5};
    LinkIdentity remade = entry;  // removed and made again, same target, same inode number
    // Only the nanoseconds differ, 5 against 9; comparing whole seconds would miss a link remade
    // within the same second.
    remade.changedNsec = 9;
    LinkIdentity newInode = entry;
    newInode.inode = 501;
    LinkIdentity repointed = entry;
    repointed.target = "/dev/pts/4";
    LinkIdentity bridgeRemade = bridge;
    // The first link is unchanged in the case that uses this, so the later links of a way must be
    // compared too.
    bridgeRemade.changedSec = 1001;
    struct Case {
        const char* what;
        bool pty;
        DeviceWay atOpen, now;
        bool taken;
    };
    const Case cases[] = {
        {"an adapter back under its name", false, {entry}, {entry}, true},
        {"an adapter named without a map", false, {}, {}, true},
        {"a pty under the old number, way as it was", true, {entry}, {entry}, false},
        {"a pty named without any link", true, {}, {}, false},
        {"the entry made again", true, {entry}, {remade}, true},
        {"the entry made again on a new inode", true, {entry}, {newInode}, true},
        {"the entry re-pointed", true, {entry}, {repointed}, true},
        {"through a bridge, as it was", true, {entryToBridge, bridge}, {entryToBridge, bridge}, false},
        {"through a bridge whose link was made again", true, {entryToBridge, bridge}, {entryToBridge, bridgeRemade},
         true},
        {"the entry now pointing straight at it", true, {entryToBridge, bridge}, {entry}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(MayRetake(c.pty, c.atOpen, c.now), c.taken);
    }
}

}  // namespace
