// A pseudo-terminal whose far end goes away and comes back on a new node,
// through the real backend: noticed at the next call, released at once,
// reopened by its name once the device map points at a device again.
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <unistd.h>

#include <QTemporaryDir>

#include <fstream>

#include "platform/linux/OpenFailureText.h"
#include "platform/linux/UucpLock.h"
#include "tests/platform/PtyDeviceFixture.h"

namespace {

using platform::Handle;
using Kind = platform::OpenFailure::Kind;

class DeviceLossTest : public PtyDeviceTest {
protected:
    // One ClearCommError lets the port notice a loss or try its device again; true means the port
    // works.
    bool Poll(Handle h) {
        platform::CommStatus status;
        return services_->ClearCommError(h, nullptr, &status);
    }
    // canonical follows links to the real node, whose name the lock bears, and throws when the
    // node is gone, so this must be called while the device exists.
    std::filesystem::path LockFile(const std::string& device) const {
        return std::filesystem::path(platform::UucpLock::kDefaultDir) /
               platform::UucpLock::FileName(std::filesystem::canonical(device));
    }
    // Lock files are checked only where this user may write the lock folder; elsewhere those
    // expectations are left out.
    bool CanLock() const { return access(platform::UucpLock::kDefaultDir, W_OK) == 0; }
};

TEST_F(DeviceLossTest, TheFarEndClosingIsNoticedAtTheNextCallAndTheDeviceReleased) {
    const Handle h = OpenConfigured();
    // Worked out before the far end closes: the node goes with its master, and canonical would
    // then throw.
    const std::filesystem::path lock = LockFile(pty_.slavePath());
    if (CanLock()) {
        EXPECT_TRUE(std::filesystem::exists(lock));
    }

    pty_.CloseMaster();
    EXPECT_FALSE(Poll(h));
    EXPECT_TRUE(services_->DeviceLost(h));
    if (CanLock()) {
        EXPECT_FALSE(std::filesystem::exists(lock)) << "the lock of a name that is gone";
    }
    // Starts at 7 so that the 0 below proves the failed write set the count.
    std::uint32_t written = 7;
    EXPECT_FALSE(services_->WriteFile(h, "x", 1, &written));
    EXPECT_EQ(written, 0u);
    std::uint32_t modem = 0;
    EXPECT_FALSE(services_->GetCommModemStatus(h, &modem));
    EXPECT_TRUE(services_->CloseHandle(h)) << "closing a lost port needs no device";
}

// No Poll comes between the close and the write, so the write alone has to find the loss.
TEST_F(DeviceLossTest, ASendNoticesTheLossItself) {
    const Handle h = OpenConfigured();
    pty_.CloseMaster();
    std::uint32_t written = 7;
    EXPECT_FALSE(services_->WriteFile(h, "x", 1, &written));
    EXPECT_TRUE(services_->DeviceLost(h));
    services_->CloseHandle(h);
}

TEST_F(DeviceLossTest, TheSameHandleWorksAgainOnTheDeviceThatTheMapNowNames) {
    const Handle h = OpenConfigured();
    pty_.CloseMaster();
    // The loss has to be seen before a new device is mapped, or the later success would not show a
    // reopen.
    ASSERT_FALSE(Poll(h));
    ASSERT_TRUE(services_->DeviceLost(h));

    PtyPair back;  // a new node, as a re-enumerated adapter gets
    ASSERT_TRUE(back.ok());
    ASSERT_TRUE(back.Write("before the reopen"));  // purged at the reopen
    map_.Map(1, back.slavePath());
    ASSERT_TRUE(WaitUntil([&] { return Poll(h); }, std::chrono::seconds(3)));
    EXPECT_FALSE(services_->DeviceLost(h));
    if (CanLock()) {
        EXPECT_TRUE(std::filesystem::exists(LockFile(back.slavePath()))) << "locked under its new name";
    }

    EXPECT_EQ(InQueue(h), 0u) << "input purged at the reopen";
    ASSERT_TRUE(back.Write("abc\r"));
    // Waits for all 4 bytes, so that the single ReadFile below can get the whole line.
    ASSERT_TRUE(WaitUntil([&] { return InQueue(h) == 4; }));
    char buffer[8] = {};
    std::uint32_t read = 0;
    ASSERT_TRUE(services_->ReadFile(h, buffer, sizeof buffer, &read));
    EXPECT_EQ(std::string(buffer, read), "abc\r") << "raw again: no CR translation";
    std::uint32_t written = 0;
    ASSERT_TRUE(services_->WriteFile(h, "ok", 2, &written));
    EXPECT_EQ(written, 2u);
    std::string farEnd;
    // The bytes may come in pieces, so they are gathered; the exact comparison also fails on
    // anything extra sent before them.
    EXPECT_TRUE(WaitUntil([&] { return (farEnd += back.ReadAvailable()) == "ok"; }));
    services_->CloseHandle(h);
}

// The simulated board and scripts remove the map entry with the device:
// /dev/ttyS0, the default for an unmapped COM1, must not stand in for it.
TEST_F(DeviceLossTest, AMappedDeviceWhoseEntryWentIsNotReplacedByTheDefaultDevice) {
    const Handle h = OpenConfigured();
    pty_.CloseMaster();
    map_.Unmap(1);
    ASSERT_FALSE(Poll(h));
    // The wait is meant to run out: 600 ms covers two tries, and one successful Poll would end it
    // early and fail the test.
    EXPECT_FALSE(WaitUntil([&] { return Poll(h); }, std::chrono::milliseconds(600)));
    EXPECT_TRUE(services_->DeviceLost(h));
    EXPECT_EQ(services_->LastOpenFailure().kind, Kind::kAbsent);
    PtyPair back;
    map_.Map(1, back.slavePath());
    EXPECT_TRUE(WaitUntil([&] { return Poll(h); }, std::chrono::seconds(3)));
    services_->CloseHandle(h);
}

TEST_F(DeviceLossTest, ADeviceHeldByAnotherProgramStaysLostUntilItIsFree) {
    const Handle h = OpenConfigured();
    pty_.CloseMaster();
    ASSERT_FALSE(Poll(h));
    PtyPair back;
    // A flock belongs to the open file description, so this second open counts as another program
    // though it is in the same process. O_NOCTTY keeps the terminal from becoming the test's
    // controlling one.
    const int theirs = open(back.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(theirs, 0);
    ASSERT_EQ(flock(theirs, LOCK_EX | LOCK_NB), 0);
    map_.Map(1, back.slavePath());
    // Two retry periods: it is tried and refused.
    EXPECT_FALSE(WaitUntil([&] { return Poll(h); }, std::chrono::milliseconds(600)));
    EXPECT_TRUE(services_->DeviceLost(h));
    // Closing the only descriptor of that open drops its flock, which frees the device.
    close(theirs);
    EXPECT_TRUE(WaitUntil([&] { return Poll(h); }, std::chrono::seconds(3)));
    services_->CloseHandle(h);
}

TEST_F(DeviceLossTest, AFailedOpenSaysWhyInTheLinuxConvention) {
    map_.Map(2, "/nonexistent/ttyUSB9");
    EXPECT_EQ(services_->CreateFile(R"(\\.\COM2)"), platform::kInvalidHandle);
    platform::OpenFailure why = services_->LastOpenFailure();
    EXPECT_EQ(why.kind, Kind::kAbsent);
    EXPECT_NE(why.text.find("/nonexistent/ttyUSB9"), std::string::npos) << why.text;
    EXPECT_NE(why.text.find("No such file or directory"), std::string::npos) << why.text;

    const Handle h = services_->CreateFile(kCom1);
    ASSERT_GT(h, 0);
    // The port is still held by h, so a second open of the same name must fail as busy and name
    // the device.
    EXPECT_EQ(services_->CreateFile(kCom1), platform::kInvalidHandle);
    why = services_->LastOpenFailure();
    EXPECT_EQ(why.kind, Kind::kBusy);
    EXPECT_NE(why.text.find(pty_.slavePath()), std::string::npos) << why.text;
    services_->CloseHandle(h);

    // /dev/null exists and can be opened, so this refusal comes from its not being a terminal.
    map_.Map(3, "/dev/null");
    EXPECT_EQ(services_->CreateFile(R"(\\.\COM3)"), platform::kInvalidHandle);
    EXPECT_NE(services_->LastOpenFailure().text.find("not a serial device"), std::string::npos);
}

TEST(OpenFailureTextTest, APermissionErrorNamesTheGroupToJoin) {
    const group* dialout = getgrnam("dialout");
    if (!dialout) GTEST_SKIP() << "no dialout group here";
    QTemporaryDir dir;
    const std::filesystem::path device = dir.filePath("ttyUSB0").toStdString();
    { std::ofstream(device.string()) << ""; }
    // An owner of -1 leaves the owner unchanged. Giving the file to the group needs membership or
    // privilege, hence the skip.
    if (chown(device.c_str(), static_cast<uid_t>(-1), dialout->gr_gid) != 0) GTEST_SKIP() << "cannot chgrp here";
    // The error is handed in, so no open has to be denied and the test holds for root as well.
    const platform::OpenFailure why = platform::OpenErrorFailure(device, EACCES);
    EXPECT_EQ(why.kind, Kind::kDenied);
    EXPECT_NE(why.text.find(device.string() + ": Permission denied"), std::string::npos) << why.text;
    EXPECT_NE(why.text.find("'dialout'"), std::string::npos) << why.text;
    EXPECT_EQ(platform::OpenErrorFailure(device, ENOENT).kind, Kind::kAbsent);
    EXPECT_EQ(platform::OpenErrorFailure(device, EBUSY).kind, Kind::kBusy);
}

}  // namespace
