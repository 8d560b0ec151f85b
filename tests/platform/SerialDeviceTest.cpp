/*
 * Runs the native port backend against a real pseudo-terminal, with the test at the far end, to
 * check opening, locking, line control, reading, writing, purging and loss. Most tests open COM1
 * through the fixture, send bytes in at one end and compare what comes out at the other. Bytes
 * cross the kernel in their own time, so a test waits until the queue count shows them before it
 * reads or purges. The lock tests add a UUCP lock file for the same device and check who may open
 * it. Where the kernel's answer may vary, it is asked directly and the backend must agree.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "platform/linux/UucpLock.h"
#include "tests/platform/PtyDeviceFixture.h"

namespace {

using platform::Handle;

// Bytes whose value depends on their position, so that a lost, doubled or moved piece shows. i * 7
// alone would repeat every 256 bytes; i / 251 shifts each round a little. Byte 0 is 0, byte 1 is
// 7, and byte 256 is 1792 + 1, which leaves 1 and not 0 again.
std::string Pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return bytes;
}

TEST_F(PtyDeviceTest, OpensThroughTheDeviceMapWithFreshPositiveHandles) {
    const Handle first = services_->CreateFile(kCom1);
    ASSERT_GT(first, 0);
    EXPECT_TRUE(services_->CloseHandle(first));
    EXPECT_FALSE(services_->CloseHandle(first));
    const Handle second = services_->CreateFile(kCom1);
    EXPECT_GT(second, 0);
    // The first number is free by now, but a handle kept by mistake must not come to mean the new
    // port.
    EXPECT_NE(second, first);
    EXPECT_TRUE(services_->CloseHandle(second));
}

// What the kernel answers for a line function on a pseudo-terminal of the
// test's own, asked directly.
bool KernelTakes(std::uint32_t function) {
    PtyPair probe;
    // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process.
    const int fd = open(probe.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    // The modem-line requests take a mask by pointer and touch only the bits named in it. The two
    // break requests do not use it.
    int bits = function == platform::kSetDtr || function == platform::kClrDtr ? TIOCM_DTR : TIOCM_RTS;
    // Stays -1 for a number outside the six functions, which then counts as refused.
    int rc = -1;
    switch (function) {
    case platform::kSetDtr:
    case platform::kSetRts: rc = ioctl(fd, TIOCMBIS, &bits); break;
    case platform::kClrDtr:
    case platform::kClrRts: rc = ioctl(fd, TIOCMBIC, &bits); break;
    case platform::kSetBreak: rc = ioctl(fd, TIOCSBRK); break;
    case platform::kClrBreak: rc = ioctl(fd, TIOCCBRK); break;
    }
    close(fd);
    return rc == 0;
}

// A pseudo-terminal has no modem lines to set: each line function answers
// as the kernel does, a refusal says why and is no loss, and the line
// carries bytes both ways afterwards.
TEST_F(PtyDeviceTest, LineFunctionsAnswerAsTheKernelDoesAndTheLineCarriesOn) {
    const Handle h = OpenConfigured();
    // The break is ended last, so none is left on the line when the bytes below are sent.
    for (const std::uint32_t function : {platform::kClrDtr, platform::kSetDtr, platform::kClrRts, platform::kSetRts,
                                         platform::kSetBreak, platform::kClrBreak}) {
        SCOPED_TRACE(function);
        const bool takes = KernelTakes(function);
        EXPECT_EQ(services_->EscapeCommFunction(h, function), takes);
        // The reason must be empty exactly when the function was taken, so a success also clears
        // the reason of the refusal before it.
        EXPECT_EQ(services_->LineFunctionFailure(h).empty(), takes) << services_->LineFunctionFailure(h);
        EXPECT_FALSE(services_->DeviceLost(h));
    }
    std::uint32_t written = 0;
    ASSERT_TRUE(services_->WriteFile(h, "ok", 2, &written));
    EXPECT_EQ(ReceiveAtFarEnd(2), "ok");
    ASSERT_TRUE(pty_.Write("yes"));
    ASSERT_TRUE(WaitUntil([&] { return InQueue(h) == 3; }));
    services_->CloseHandle(h);
}

TEST_F(PtyDeviceTest, NamesThatLeadToNoSerialDeviceFail) {
    map_.Map(2, "/nonexistent/ttyUSB9");  // an adapter that is not plugged in
    map_.Map(3, "/dev/null");             // a device, but no tty
    // COM1 is mapped and would open, so its bare form fails only for want of the device prefix.
    // COM0 and the empty name lead to no port at all.
    for (const char* name : {R"(\\.\COM2)", R"(\\.\COM3)", "COM1", R"(\\.\COM0)", ""})
        EXPECT_EQ(services_->CreateFile(name), platform::kInvalidHandle) << name;
}

TEST_F(PtyDeviceTest, SecondOpenFailsWhileTheFirstHoldsTheDevice) {
    const Handle h = services_->CreateFile(kCom1);
    ASSERT_GT(h, 0);
    EXPECT_EQ(services_->CreateFile(kCom1), platform::kInvalidHandle);
    // Another backend instance stands in for a second copy of the tool.
    const auto other = platform::CreateNativePorts(*loop_, platform::StandardErrorReporter("orba-monitor"));
    EXPECT_EQ(other->CreateFile(kCom1), platform::kInvalidHandle);
    // Closing must release every hold on the device, since the other instance opens it straight
    // afterwards.
    ASSERT_TRUE(services_->CloseHandle(h));
    const Handle again = other->CreateFile(kCom1);
    EXPECT_GT(again, 0);
    other->CloseHandle(again);
}

TEST_F(PtyDeviceTest, OpenFailsWhileAnotherProgramHoldsTheFlock) {
    // A flock belongs to the open file description, so this separate open conflicts with the
    // backend's just as another process would.
    const int theirs = open(pty_.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(theirs, 0);
    ASSERT_EQ(flock(theirs, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(services_->CreateFile(kCom1), platform::kInvalidHandle);
    // The descriptor stays open and only the lock goes, so the success below shows that it was the
    // lock that stopped the open.
    flock(theirs, LOCK_UN);
    const Handle h = services_->CreateFile(kCom1);
    EXPECT_GT(h, 0);
    services_->CloseHandle(h);
    close(theirs);
}

// The UUCP lock file under /run/lock for the pseudo-terminal; removed at the
// end in any case.
class RunLockTest : public PtyDeviceTest {
protected:
    // The base comes first because the lock file is named after its pseudo-terminal. A skip leaves
    // `file_` empty, and TearDown relies on that.
    void SetUp() override {
        PtyDeviceTest::SetUp();
        if (access(platform::UucpLock::kDefaultDir, W_OK) != 0)
            GTEST_SKIP() << platform::UucpLock::kDefaultDir << " is not writable here";
        // The name is built from the canonical path, so a link to the device leads to the same
        // lock file as the device itself.
        file_ = std::filesystem::path(platform::UucpLock::kDefaultDir) /
                platform::UucpLock::FileName(std::filesystem::canonical(pty_.slavePath()));
    }
    void TearDown() override {
        if (!file_.empty()) std::remove(file_.c_str());
    }
    // The temporary stream is closed at the end of the statement, so the contents are in the file
    // before the test opens the port.
    void WriteLock(pid_t pid) { std::ofstream(file_) << platform::UucpLock::Contents(pid); }
    std::optional<pid_t> LockOwner() {
        std::ifstream in(file_);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The stream has failed if there was no file to open, which gives no owner. Reading
        // through the buffer iterators does not set the stream's state, so reaching the end is not
        // taken for a failure.
        return in ? platform::UucpLock::ParsePid(text) : std::nullopt;
    }

    std::filesystem::path file_;
};

TEST_F(RunLockTest, OpenTakesTheLockAndCloseRemovesIt) {
    const Handle h = services_->CreateFile(kCom1);
    ASSERT_GT(h, 0);
    EXPECT_EQ(LockOwner(), getpid());
    services_->CloseHandle(h);
    EXPECT_FALSE(std::filesystem::exists(file_));
}

TEST_F(RunLockTest, LockOfALiveProgramStopsTheOpen) {
    // The parent serves as a process that is alive and is not this one.
    WriteLock(getppid());
    EXPECT_EQ(services_->CreateFile(kCom1), platform::kInvalidHandle);
    // A refused open must leave the other program's lock as it was.
    EXPECT_EQ(LockOwner(), getppid());
}

TEST_F(RunLockTest, StaleLockIsTakenOver) {
    const pid_t dead = fork();
    // _exit ends the child without running the test program's exit handlers a second time.
    if (dead == 0) _exit(0);
    // Until it is waited for, the ended child still holds its process number and would pass for a
    // live owner.
    waitpid(dead, nullptr, 0);
    WriteLock(dead);
    const Handle h = services_->CreateFile(kCom1);
    ASSERT_GT(h, 0);
    EXPECT_EQ(LockOwner(), getpid());
    services_->CloseHandle(h);
}

TEST_F(PtyDeviceTest, OneReadTakesMoreThanAPseudoTerminalsPiece) {
    const Handle h = OpenConfigured();
    const std::string sent = Pattern(10000);
    ASSERT_TRUE(pty_.Write(sent));
    ASSERT_TRUE(WaitUntil([&] { return InQueue(h) > 0; }));
    std::string got(sent.size(), '\0');
    std::uint32_t read = 0;
    ASSERT_TRUE(services_->ReadFile(h, got.data(), static_cast<std::uint32_t>(got.size()), &read));
    // A single read of a pseudo-terminal gives at most 4095 bytes, so a larger count shows that
    // ReadFile goes on reading within one call.
    EXPECT_GT(read, 4095u);
    // Whatever the kernel still held back comes with the next reads.
    WaitUntil([&] {
        std::uint32_t more = 0;
        // Each read appends behind what is there, and the room shrinks by the same amount, so the
        // buffer cannot overrun.
        services_->ReadFile(h, got.data() + read, static_cast<std::uint32_t>(got.size()) - read, &more);
        read += more;
        return read == got.size();
    });
    EXPECT_EQ(got.substr(0, read), sent);
}

TEST_F(PtyDeviceTest, ReadOfAnEmptyQueueReturnsNothingAtOnce) {
    const Handle h = OpenConfigured();
    char buffer[64];
    std::uint32_t read = 99;
    // An empty queue is a success with a count of zero, not a failure; the 99 must be overwritten.
    EXPECT_TRUE(services_->ReadFile(h, buffer, sizeof buffer, &read));
    EXPECT_EQ(read, 0u);
}

TEST_F(PtyDeviceTest, WriteReturnsWithWhatTheDeviceTookWhenTheFarEndStopsReading) {
    const Handle h = OpenConfigured();
    // One megabyte is far more than the kernel buffers for a pseudo-terminal, so the write has to
    // come back short.
    const std::string data = Pattern(1 << 20);
    std::uint32_t first = 0, second = 0;
    EXPECT_TRUE(services_->WriteFile(h, data.data(), static_cast<std::uint32_t>(data.size()), &first));
    EXPECT_GT(first, 0u);
    EXPECT_LT(first, data.size());
    // Goes on where the first write stopped. It may take a little more or nothing, so its result
    // is not checked, only that it does not take all the rest.
    services_->WriteFile(h, data.data() + first, static_cast<std::uint32_t>(data.size() - first), &second);
    EXPECT_LT(second, data.size() - first);
    // Exactly what was reported as taken reaches the far end.
    const std::size_t taken = first + second;
    EXPECT_EQ(ReceiveAtFarEnd(taken), data.substr(0, taken));
}

TEST_F(PtyDeviceTest, QueueCountsShowWhatWaits) {
    const Handle h = OpenConfigured();
    ASSERT_TRUE(pty_.Write(std::string(100, 'q')));
    ASSERT_TRUE(WaitUntil([&] { return InQueue(h) == 100; }));
    std::uint32_t errors = 99;
    platform::CommStatus status;
    ASSERT_TRUE(services_->ClearCommError(h, &errors, &status));
    EXPECT_EQ(errors, 0u);
    EXPECT_EQ(status.cbOutQue, 0u);  // a pseudo-terminal never reports output waiting
    char buffer[100];
    std::uint32_t read = 0;
    // Fewer than are waiting: 60 of 100, so the count must then say 40.
    ASSERT_TRUE(services_->ReadFile(h, buffer, 60, &read));
    EXPECT_EQ(read, 60u);
    EXPECT_EQ(InQueue(h), 40u);
    EXPECT_TRUE(services_->ClearCommError(h, nullptr, nullptr));
}

TEST_F(PtyDeviceTest, ModemStatusFailsWithoutModemLines) {
    const Handle h = OpenConfigured();
    std::uint32_t status = 0;
    EXPECT_FALSE(services_->GetCommModemStatus(h, &status));
}

TEST_F(PtyDeviceTest, InputPurgeDropsWhatWaits) {
    const Handle h = OpenConfigured();
    ASSERT_TRUE(pty_.Write(std::string(50, 'd')));
    ASSERT_TRUE(WaitUntil([&] { return InQueue(h) == 50; }));
    EXPECT_TRUE(services_->PurgeComm(h, platform::kPurgeRxAbort | platform::kPurgeRxClear));
    EXPECT_EQ(InQueue(h), 0u);
    char buffer[64];
    std::uint32_t read = 99;
    EXPECT_TRUE(services_->ReadFile(h, buffer, sizeof buffer, &read));
    EXPECT_EQ(read, 0u);
    // The line goes on working.
    ASSERT_TRUE(pty_.Write("after"));
    // Exactly five: any of the purged bytes still in the queue would make the count larger.
    ASSERT_TRUE(WaitUntil([&] { return InQueue(h) == 5; }));
    ASSERT_TRUE(services_->ReadFile(h, buffer, sizeof buffer, &read));
    EXPECT_EQ(std::string(buffer, read), "after");
}

// The driver purges both queues right after each prompt answer; the answer
// must still reach the board.
TEST_F(PtyDeviceTest, OutputPurgeKeepsBytesAWriteTook) {
    const Handle h = OpenConfigured();
    constexpr std::uint32_t kAll =
        platform::kPurgeTxAbort | platform::kPurgeRxAbort | platform::kPurgeTxClear | platform::kPurgeRxClear;
    std::string sent, received;
    // Whether a purge catches a byte on its way depends on timing, so one round proves little.
    // Each round sends a letter, purges at once and waits for that letter.
    for (int i = 0; i < 300; ++i) {
        const char byte = static_cast<char>('A' + i % 26);
        std::uint32_t written = 0;
        ASSERT_TRUE(services_->WriteFile(h, &byte, 1, &written));
        ASSERT_EQ(written, 1u);
        EXPECT_TRUE(services_->PurgeComm(h, kAll));
        sent += byte;
        received += ReceiveAtFarEnd(1);
        // Stops at the first lost byte, which gives its number; a comparison at the end alone
        // would not show when it happened.
        ASSERT_EQ(received.size(), sent.size()) << "byte " << i << " lost";
    }
    EXPECT_EQ(received, sent);
}

// Bytes that wait for a far end that reads slowly are not dropped either.
TEST_F(PtyDeviceTest, OutputPurgeKeepsBytesWaitingForASlowFarEnd) {
    const Handle h = OpenConfigured();
    const std::string data = Pattern(12000);
    std::uint32_t written = 0;
    ASSERT_TRUE(services_->WriteFile(h, data.data(), static_cast<std::uint32_t>(data.size()), &written));
    ASSERT_GT(written, 4095u);  // more than the far end's line discipline holds
    EXPECT_TRUE(services_->PurgeComm(h, platform::kPurgeTxAbort | platform::kPurgeTxClear));
    // The write may have taken fewer than 12000 bytes, so only the part it reported is expected.
    EXPECT_EQ(ReceiveAtFarEnd(written), data.substr(0, written));
}

// A read never waits, so the abort flag has no read to stop: only the clear
// flag may drop what is queued.
TEST_F(PtyDeviceTest, OnlyTheClearFlagEmptiesTheInputQueue) {
    struct Case {
        const char* what;
        std::uint32_t flags;
        bool emptied;
    };
    const Case cases[] = {
        {"abort alone", platform::kPurgeRxAbort, false},
        {"clear alone", platform::kPurgeRxClear, true},
        {"abort and clear", platform::kPurgeRxAbort | platform::kPurgeRxClear, true},
        {"output flags", platform::kPurgeTxAbort | platform::kPurgeTxClear, false},
        {"no flag", 0, false},
    };
    const Handle h = OpenConfigured();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cases that keep the queue leave their six bytes behind; without this the next case would
        // have twelve and not its own six.
        ASSERT_TRUE(services_->PurgeComm(h, platform::kPurgeRxClear));
        ASSERT_TRUE(pty_.Write("queued"));
        ASSERT_TRUE(WaitUntil([&] { return InQueue(h) == 6; }));
        EXPECT_TRUE(services_->PurgeComm(h, c.flags));
        EXPECT_EQ(InQueue(h), c.emptied ? 0u : 6u);
    }
}

TEST_F(PtyDeviceTest, PurgeRefusesUnknownFlags) {
    const Handle h = OpenConfigured();
    EXPECT_TRUE(services_->PurgeComm(h, 0));
    // A bit outside the known flags fails the call, whereas no flag at all is a valid purge that
    // drops nothing.
    EXPECT_FALSE(services_->PurgeComm(h, 0x10));
}

// The cable pulled: the far end closes. Nothing hangs; the queue query
// reports the loss.
TEST_F(PtyDeviceTest, VanishedFarEndFailsWithoutHanging) {
    const Handle h = OpenConfigured();
    ASSERT_TRUE(pty_.Write("late"));
    pty_.CloseMaster();
    std::uint32_t errors = 0;
    platform::CommStatus status;
    // The loss is reported although bytes were sent before the far end closed.
    EXPECT_FALSE(services_->ClearCommError(h, &errors, &status));
    char buffer[64];
    for (int i = 0; i < 3; ++i) {
        std::uint32_t read = 99;
        // Whether the four bytes outlive the close is left open, so the result is not checked. The
        // count must be set, to no more than 4, and repeated reads must return too.
        services_->ReadFile(h, buffer, sizeof buffer, &read);
        EXPECT_LE(read, 4u);
    }
    std::uint32_t written = 99;
    EXPECT_FALSE(services_->WriteFile(h, "x", 1, &written));
    EXPECT_EQ(written, 0u);
    // A lost device does not end the handle; the caller still has to close it, and that succeeds.
    EXPECT_TRUE(services_->CloseHandle(h));
}

TEST_F(PtyDeviceTest, UnknownHandlesAreRefused) {
    // A working port is open throughout, so the refusals below are due to the handles alone; the
    // last line checks that it was not disturbed.
    const Handle open = OpenConfigured();
    // Zero, the invalid mark, and a number well beyond the one handle given out.
    for (const Handle h : {Handle{0}, platform::kInvalidHandle, Handle(open + 1000)}) {
        char buffer[4] = {};
        std::uint32_t count = 0;
        platform::CommStatus status;
        EXPECT_FALSE(services_->SetCommState(h, DriverDcb())) << h;
        EXPECT_FALSE(services_->SetupComm(h, 2048, 2048)) << h;
        EXPECT_FALSE(services_->SetCommTimeouts(h, kDriverTimeouts)) << h;
        EXPECT_FALSE(services_->PurgeComm(h, 0)) << h;
        EXPECT_FALSE(services_->ClearCommError(h, &count, &status)) << h;
        EXPECT_FALSE(services_->ReadFile(h, buffer, sizeof buffer, &count)) << h;
        EXPECT_FALSE(services_->WriteFile(h, buffer, sizeof buffer, &count)) << h;
        EXPECT_FALSE(services_->GetCommModemStatus(h, &count)) << h;
        EXPECT_FALSE(services_->CloseHandle(h)) << h;
    }
    EXPECT_TRUE(services_->SetupComm(open, 2048, 2048));
}

}  // namespace
