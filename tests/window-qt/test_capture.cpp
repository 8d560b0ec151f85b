// The capture file "ghc".
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>

#include <csignal>
#include <iostream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QPushButton>
#include <QTest>

#include "window-qt/ConsoleMemo.h"
#include "tests/window-qt/FormFixture.h"

namespace {

// Marks a file immutable (or not): the only way to make a file read-only
// for root, who writes past permission bits. False where the file system
// or the process cannot.
bool SetImmutable(const QString& path, bool on) {
    const int fd = ::open(path.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    // The current flags are read first so that only the immutable bit changes.
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
}

class CaptureTest : public FormFixture {
protected:
    void SetUp() override {
        FormFixture::SetUp();
        CreateForm();
    }
    // Can be called repeatedly in one test: beeps are compared with the count at entry, and `seen`
    // is emptied at the end. The click returns only after the watcher has answered the modal box,
    // so the record is already there to check.
    void ExpectOpenFails() {
        const int beeps = fake.beeps;
        form->btnOpenFile->click();
        ASSERT_EQ(dialogs->seen.size(), 1u);
        EXPECT_EQ(dialogs->seen[0].text, QStringLiteral("output:FILE open Error"));
        EXPECT_EQ(dialogs->seen[0].title, QStringLiteral("Information"));
        EXPECT_EQ(dialogs->seen[0].beepsBefore, beeps + 1);  // the beep comes first
        EXPECT_EQ(fake.beeps, beeps + 1);
        EXPECT_FALSE(form->captureOn());
        EXPECT_TRUE(form->btnOpenFile->isEnabled());
        dialogs->seen.clear();
    }
};

TEST_F(CaptureTest, HoldsEachLineThenCrLf) {
    form->btnOpenFile->click();
    EXPECT_TRUE(form->captureOn());
    EXPECT_FALSE(form->btnOpenFile->isEnabled());
    // The empty line in the middle must reach the file as a bare CR LF.
    Receive("a\r\n\r\nb\r\n");
    form->btnCloseFile->click();
    EXPECT_EQ(ReadWorkFile("ghc"), std::string("a\r\n\r\nb\r\n"));
    EXPECT_TRUE(form->btnOpenFile->isEnabled());
    EXPECT_FALSE(form->captureOn());
}

TEST_F(CaptureTest, OpenCutsAnOldFile) {
    WriteWorkFile("ghc", "old capture with many lines\r\n");
    form->btnOpenFile->click();
    // A lone CR ends a line too, and the file still gets CR LF.
    Receive("new\r");
    form->btnCloseFile->click();
    EXPECT_EQ(ReadWorkFile("ghc"), "new\r\n");
}

TEST_F(CaptureTest, LinesAreInTheFileWhileCaptureIsOn) {
    form->btnOpenFile->click();
    Receive("first\r");
    // Read while capture is still on, so a finished line may not wait in a buffer until the file
    // is closed.
    EXPECT_EQ(ReadWorkFile("ghc"), "first\r\n");
    Receive("sec");
    EXPECT_EQ(ReadWorkFile("ghc"), "first\r\n");  // no fragment
    Receive("ond\r");
    EXPECT_EQ(ReadWorkFile("ghc"), "first\r\nsecond\r\n");
}

TEST_F(CaptureTest, UnwritableTargetsGiveTheErrorAndLeaveCaptureOff) {
    // A folder in the way.
    ASSERT_TRUE(QDir(workDir.path()).mkdir("ghc"));
    ExpectOpenFails();
    ASSERT_TRUE(QDir(workDir.path()).rmdir("ghc"));

    // A link planted in the folder is not followed.
    const QString victim = WorkPath("victim");
    WriteWorkFile("victim", "keep me");
    ASSERT_TRUE(QFile::link(victim, WorkPath("ghc")));
    ExpectOpenFails();
    // Opening through the link would have cut this file to nothing.
    EXPECT_EQ(ReadWorkFile("victim"), "keep me");
    ASSERT_TRUE(QFile::remove(WorkPath("ghc")));

    // A FIFO would block the window: refused at once.
    ASSERT_EQ(::mkfifo(WorkPath("ghc").toLocal8Bit().constData(), 0600), 0);
    // Opening a FIFO for writing normally waits for a reader, and none exists here.
    ExpectOpenFails();
    ASSERT_TRUE(QFile::remove(WorkPath("ghc")));

    // A read-only file; root writes past permission bits, so for root it is
    // made immutable as well.
    WriteWorkFile("ghc", "old");
    ASSERT_EQ(::chmod(WorkPath("ghc").toLocal8Bit().constData(), 0444), 0);
    const bool immutable = ::geteuid() == 0 && SetImmutable(WorkPath("ghc"), true);
    // Root without the immutable flag could write the file, so the check is skipped in that case
    // and a note is printed.
    if (::geteuid() != 0 || immutable) {
        ExpectOpenFails();
        EXPECT_EQ(ReadWorkFile("ghc"), "old");
    }
    // An immutable file cannot be deleted even by root, so the flag must go before the temporary
    // folder is removed.
    if (immutable) SetImmutable(WorkPath("ghc"), false);
    if (::geteuid() == 0 && !immutable) std::cerr << "note: a read-only ghc cannot be made for root here\n";

    // Lines go on to the console while capture is off.
    Receive("still shown\r");
    EXPECT_EQ(ConsoleLines().last(), QStringLiteral("still shown"));
}

TEST_F(CaptureTest, CloseFileAnyTimeTouchesNoFile) {
    form->btnCloseFile->click();
    form->btnCloseFile->click();
    // Closing without an earlier open must not create the file.
    EXPECT_FALSE(QFile::exists(WorkPath("ghc")));
    EXPECT_TRUE(form->btnOpenFile->isEnabled());
    form->btnOpenFile->click();
    form->btnCloseFile->click();
    form->btnCloseFile->click();
    EXPECT_EQ(ReadWorkFile("ghc"), "");
}

TEST_F(CaptureTest, DownloadLinesAndTypedKeysAreNotCaptured) {
    form->btnOpenFile->click();
    Receive("before\r");
    form->RxMemo->setFocus();
    QTest::keyClicks(form->RxMemo, "typed");
    form->Connect->click();
    Receive("monitor line\r");
    // An empty image completes a transfer at once, which disarms.
    WriteWorkFile("os.hex.tmp", "");
    // With the window armed, this line starts the transfer of the empty image. Neither it nor
    // "monitor line" may appear in the capture, while "after" does because the window is no longer
    // armed.
    Receive("Now\r");
    Receive("after\r");
    form->btnCloseFile->click();
    EXPECT_EQ(ReadWorkFile("ghc"), "before\r\nafter\r\n");
}

TEST_F(CaptureTest, ClosingTheToolWithCaptureOnKeepsEveryLine) {
    form->btnOpenFile->click();
    std::string expected;
    for (int i = 0; i < 200; ++i) {
        const std::string line = "line " + std::to_string(i);
        Receive(line + "\r\n");
        expected += line + "\r\n";
    }
    // Destroys the window without pressing the close button. The fixture's own reset in TearDown
    // then finds nothing left to destroy.
    form.reset();
    EXPECT_EQ(ReadWorkFile("ghc"), expected);
}

TEST_F(CaptureTest, AFailedWriteStopsCaptureAndIsReportedOnce) {
    form->btnOpenFile->click();
    Receive("fits\r");
    // The disk is full from here on.
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // Writing past the size limit raises SIGXFSZ, which by default ends the process. When it is
    // ignored, the write fails with an error instead, as the test needs.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // "fits" with CR LF takes 6 bytes, so the next line crosses the limit of 8. Only the soft
    // limit is lowered, which lets the old value be restored without privileges.
    small.rlim_cur = 8;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    Receive("this line does not fit\r");
    Receive("nor this one\r");
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old), 0);
    std::signal(SIGXFSZ, oldHandler);

    // Two lines came in under the limit but there is one message: the first failure turns capture
    // off, so the second line is not written at all.
    EXPECT_EQ(dialogs->Texts(), QStringList{QStringLiteral("output:FILE write Error")});
    EXPECT_EQ(fake.beeps, 1);
    EXPECT_FALSE(form->captureOn());
    EXPECT_TRUE(form->btnOpenFile->isEnabled());
    EXPECT_EQ(ConsoleLines().last(), QStringLiteral("nor this one"));
    // Only the first 6 bytes are compared, since up to 2 bytes of the failed line may still fit
    // below the limit.
    EXPECT_EQ(ReadWorkFile("ghc").substr(0, 6), "fits\r\n");
}

}  // namespace
