/*
 * Checks how a lock file holding a PID marks a serial device as taken. The file name and the PID
 * text are tested first as plain functions; the rest calls Acquire and Release on a temporary
 * folder, so the system's own lock folder is left alone. Most of those tests plant a lock by hand
 * and read it back afterwards, because the outcome alone does not show whether another owner's
 * file was overwritten.
 */
#include "platform/linux/UucpLock.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTemporaryDir>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

namespace {

using platform::UucpLock;
using Outcome = UucpLock::Outcome;

std::string ReadText(const std::filesystem::path& file) {
    // A file that cannot be opened gives an empty string, so tests of removal ask for existence
    // instead.
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The stream is a temporary, closed at the end of the statement, so the text is in the file before
// the caller goes on.
void WriteText(const std::filesystem::path& file, const std::string& text) { std::ofstream(file) << text; }

// The PID of a process that has ended and been reaped.
pid_t DeadPid() {
    const pid_t child = fork();
    // _exit skips the exit handlers and buffered output the child inherited from the test program.
    if (child == 0) _exit(0);
    // Until it is reaped, an ended child still has its PID, and kill(pid, 0) would succeed on it.
    waitpid(child, nullptr, 0);
    return child;
}

TEST(UucpLockTest, FileNameIsThePathUnderDevWithSlashesAsUnderscores) {
    EXPECT_EQ(UucpLock::FileName("/dev/ttyUSB0"), "LCK..ttyUSB0");
    EXPECT_EQ(UucpLock::FileName("/dev/pts/3"), "LCK..pts_3");
    EXPECT_EQ(UucpLock::FileName("/dev//serial/by-id/usb-x"), "LCK..serial_by-id_usb-x");
    // Only a leading /dev/ is dropped; elsewhere just the first slash goes.
    EXPECT_EQ(UucpLock::FileName("/tmp/dev"), "LCK..tmp_dev");
}

TEST(UucpLockTest, ContentsAreTenCharactersAndANewline) {
    EXPECT_EQ(UucpLock::Contents(1234), "      1234\n");
    EXPECT_EQ(UucpLock::ParsePid(UucpLock::Contents(98765)), 98765);
}

// Zero and negative numbers must be refused because kill takes them as process groups, not as one
// process. The eleven-digit number does not fit a 32-bit pid_t. The last case passes its length,
// 4, since the view would otherwise end at the first zero byte.
TEST(UucpLockTest, ParsesOnlyPositivePids) {
    const struct {
        std::string_view text;
        std::optional<pid_t> pid;
    } cases[] = {
        {"      1234\n", 1234}, {"42", 42},       {"42 \r\n", 42},   {"", {}},
        {"\n", {}},             {"0\n", {}},      {"-1\n", {}},      {"   -77\n", {}},
        {"12ab\n", {}},         {"abc", {}},      {"99999999999\n", {}},
        {std::string_view("\x01\x02\x00\x00", 4), {}},
    };
    for (const auto& c : cases) EXPECT_EQ(UucpLock::ParsePid(c.text), c.pid) << '"' << c.text << '"';
}

class UucpLockDirTest : public testing::Test {
protected:
    std::filesystem::path Dir() const { return dir_.path().toStdString(); }
    std::filesystem::path LockFile() const { return Dir() / "LCK..ttyUSB7"; }
    QTemporaryDir dir_;
};

TEST_F(UucpLockDirTest, AcquireWritesOurPidAndReleaseRemovesIt) {
    UucpLock lock;
    ASSERT_EQ(lock.Acquire("/dev/ttyUSB7", Dir()), Outcome::kAcquired);
    EXPECT_TRUE(lock.Held());
    EXPECT_EQ(ReadText(LockFile()), UucpLock::Contents(getpid()));
    lock.Release();
    EXPECT_FALSE(std::filesystem::exists(LockFile()));
    // Nothing of ours is left behind next to it.
    EXPECT_TRUE(std::filesystem::is_empty(Dir()));
}

TEST_F(UucpLockDirTest, LiveOwnerKeepsTheLock) {
    // The parent is a process other than ours that is alive while the test runs.
    const std::string theirs = UucpLock::Contents(getppid());
    WriteText(LockFile(), theirs);
    UucpLock lock;
    EXPECT_EQ(lock.Acquire("/dev/ttyUSB7", Dir()), Outcome::kHeldByOther);
    EXPECT_FALSE(lock.Held());
    EXPECT_EQ(ReadText(LockFile()), theirs);
}

// PID 1 (init) is always alive. As root kill(1, 0) succeeds; as any other
// user it fails with EPERM, which must still mean "alive": a lock of a live
// process of another user is held.
TEST_F(UucpLockDirTest, LockOfInitIsHeldForRootAndForOtherUsers) {
    const std::string init = UucpLock::Contents(1);
    WriteText(LockFile(), init);
    {
        UucpLock lock;
        EXPECT_EQ(lock.Acquire("/dev/ttyUSB7", Dir()), Outcome::kHeldByOther);
        EXPECT_FALSE(lock.Held());
        EXPECT_EQ(ReadText(LockFile()), init);
    }
    // Root can signal every process, so for root the EPERM answer is checked
    // from a child that has dropped to an unprivileged user.
    if (geteuid() != 0) return;
    std::filesystem::permissions(Dir(), std::filesystem::perms::all);  // the child writes its temporary here
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        constexpr uid_t kNobody = 65534;
        // Groups go first and the user last: once the user ID is given up, the process may no
        // longer change its groups.
        if (setgroups(0, nullptr) != 0 || setresgid(kNobody, kNobody, kNobody) != 0 ||
            setresuid(kNobody, kNobody, kNobody) != 0)
            _exit(2);
        // Makes sure that this system really answers EPERM; otherwise the check below would prove
        // nothing.
        if (kill(1, 0) == 0 || errno != EPERM) _exit(3);
        UucpLock lock;
        const Outcome outcome = lock.Acquire("/dev/ttyUSB7", Dir());
        // The child reports through its exit code, as a failed expectation in it would not reach
        // the parent's results.
        _exit(outcome == Outcome::kHeldByOther && !lock.Held() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 2 || WEXITSTATUS(status) == 3) {
        std::cerr << "note: no unprivileged user to check the EPERM answer with\n";
    } else {
        EXPECT_EQ(WEXITSTATUS(status), 0) << "a lock of PID 1 was not held for an unprivileged user";
    }
    EXPECT_EQ(ReadText(LockFile()), init);
}

TEST_F(UucpLockDirTest, StaleOrOldUnreadableLocksAreTakenOver) {
    for (const std::string& unreadable : {std::string("garbage\n"), std::string(), std::string("0\n")}) {
        // Fresh, it may be another program's that is still being written.
        WriteText(LockFile(), unreadable);
        UucpLock busy;
        EXPECT_EQ(busy.Acquire("/dev/ttyUSB7", Dir()), Outcome::kHeldByOther) << '"' << unreadable << '"';
        EXPECT_EQ(ReadText(LockFile()), unreadable);
        // Old, it is a leftover.
        std::filesystem::last_write_time(LockFile(), std::filesystem::file_time_type::clock::now() - std::chrono::minutes(1));
        UucpLock lock;
        EXPECT_EQ(lock.Acquire("/dev/ttyUSB7", Dir()), Outcome::kAcquired) << '"' << unreadable << '"';
        EXPECT_EQ(ReadText(LockFile()), UucpLock::Contents(getpid()));
    }
    // A readable PID needs no waiting time: this file is just as fresh as the refused ones above,
    // but its process is gone.
    WriteText(LockFile(), UucpLock::Contents(DeadPid()));
    UucpLock lock;
    EXPECT_EQ(lock.Acquire("/dev/ttyUSB7", Dir()), Outcome::kAcquired);
    EXPECT_EQ(ReadText(LockFile()), UucpLock::Contents(getpid()));
}

TEST_F(UucpLockDirTest, ReleaseLeavesALockThatNoLongerNamesUs) {
    UucpLock lock;
    ASSERT_EQ(lock.Acquire("/dev/ttyUSB7", Dir()), Outcome::kAcquired);
    const std::string theirs = UucpLock::Contents(getppid());
    // Stands for another program having replaced the lock while we held it; Release must look at
    // the PID before removing the file.
    WriteText(LockFile(), theirs);
    lock.Release();
    EXPECT_EQ(ReadText(LockFile()), theirs);
}

TEST_F(UucpLockDirTest, UnwritableFolderIsNotFatal) {
    WriteText(Dir() / "plain-file", "x");
    // Neither path can hold a file, even for root, whom permission bits would not stop.
    for (const std::filesystem::path& dir : {Dir() / "missing", Dir() / "plain-file"}) {
        UucpLock lock;
        EXPECT_EQ(lock.Acquire("/dev/ttyUSB7", dir), Outcome::kNotWritable) << dir;
        EXPECT_FALSE(lock.Held());
    }
}

TEST_F(UucpLockDirTest, MovedLockIsReleasedOnce) {
    UucpLock moved;
    {
        UucpLock lock;
        ASSERT_EQ(lock.Acquire("/dev/ttyUSB7", Dir()), Outcome::kAcquired);
        // The source is destroyed at the end of this block and must leave the file alone, since
        // the lock now belongs to the target.
        moved = std::move(lock);
    }
    EXPECT_TRUE(std::filesystem::exists(LockFile()));
    moved.Release();
    EXPECT_FALSE(std::filesystem::exists(LockFile()));
}

}  // namespace
