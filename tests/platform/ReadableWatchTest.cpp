// Watched descriptors on the Qt event loop: readiness reaches the window's
// procedure as kWmReadable for as long as something is left to read (the
// end of a pipe included), one message at a time, held by a long job's
// passes like a tick, and never for a watch that is gone.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Services.h"
#include "tests/support/EventLoopUntil.h"

namespace {

using platform::Message;
using platform::WindowHandle;

using testsupport::RunUntil;

class ReadableWatchTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(pipe2(pipe_, O_NONBLOCK | O_CLOEXEC), 0); }
    void TearDown() override {
        for (int end : pipe_)
            if (end >= 0) close(end);
    }
    void Put(const char* bytes) { ASSERT_GT(write(pipe_[1], bytes, strlen(bytes)), 0); }
    std::string Drain() {
        std::string got;
        char buffer[64];
        ssize_t n;
        while ((n = read(pipe_[0], buffer, sizeof buffer)) > 0) got.append(buffer, static_cast<std::size_t>(n));
        return got;
    }
    void CloseWriter() {
        close(pipe_[1]);
        pipe_[1] = -1;
    }

    std::unique_ptr<platform::Loop> loop_ = platform::CreateNativeLoop();
    int pipe_[2] = {-1, -1};
};

// Readable, read, readable again, then its end: each time the procedure is
// told, and between, with the pipe empty, it is not (a timer's ticks count
// the loop's passes meanwhile).
TEST_F(ReadableWatchTest, EachArrivalAndTheEndAreToldAndAnEmptyPipeIsNot) {
    std::vector<Message> messages;
    std::string read;
    bool ended = false;
    WindowHandle w = 0;
    w = loop_->CreateHiddenWindow([&](Message& m) {
        if (m.Msg != platform::kWmReadable) return;
        messages.push_back(m);
        char buffer[64];
        const ssize_t n = ::read(pipe_[0], buffer, sizeof buffer);
        if (n > 0) read.append(buffer, static_cast<std::size_t>(n));
        if (n == 0) {
            ended = true;
            loop_->UnwatchReadable(w, 5);
        }
    });
    int ticks = 0;
    const WindowHandle clock = loop_->CreateHiddenWindow([&](Message&) { ++ticks; });
    ASSERT_TRUE(loop_->WatchReadable(w, 5, pipe_[0]));
    ASSERT_TRUE(loop_->SetTimer(clock, 1, 10));

    Put("ab");
    ASSERT_TRUE(RunUntil([&] { return read == "ab"; }));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].Msg, platform::kWmReadable);
    EXPECT_EQ(messages[0].WParam, 5u);
    const int ticksBefore = ticks;
    ASSERT_TRUE(RunUntil([&] { return ticks >= ticksBefore + 5; }));
    EXPECT_EQ(messages.size(), 1u) << "an empty pipe wakes nobody";

    Put("c");
    ASSERT_TRUE(RunUntil([&] { return read == "abc"; }));
    CloseWriter();
    ASSERT_TRUE(RunUntil([&] { return ended; }));
    EXPECT_FALSE(loop_->UnwatchReadable(w, 5));
    loop_->DestroyWindow(clock);
    loop_->DestroyWindow(w);
}

// A procedure that leaves bytes unread is told again; once the watch is
// gone, its waiting message is dropped.
TEST_F(ReadableWatchTest, UnreadBytesAreToldAgainAndAWatchThatIsGoneIsSilent) {
    int told = 0;
    const WindowHandle w = loop_->CreateHiddenWindow([&](Message& m) {
        if (m.Msg == platform::kWmReadable) ++told;
    });
    ASSERT_TRUE(loop_->WatchReadable(w, 1, pipe_[0]));
    Put("x");
    ASSERT_TRUE(RunUntil([&] { return told >= 3; }));
    EXPECT_TRUE(loop_->UnwatchReadable(w, 1));
    const int toldAtUnwatch = told;
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(told, toldAtUnwatch) << "a message of a watch that is gone";
    EXPECT_EQ(Drain(), "x");
    loop_->DestroyWindow(w);
}

// The passes of a long job hold readiness back, as they hold ticks; it is
// handed over from the loop afterwards.
TEST_F(ReadableWatchTest, ALongJobsPassesHoldReadinessUntilTheLoopRunsAgain) {
    int told = 0;
    const WindowHandle w = loop_->CreateHiddenWindow([&](Message& m) {
        if (m.Msg != platform::kWmReadable) return;
        ++told;
        Drain();
    });
    ASSERT_TRUE(loop_->WatchReadable(w, 1, pipe_[0]));
    Put("held");
    for (int i = 0; i < 3; ++i) loop_->KeepWindowsAlive();
    EXPECT_EQ(told, 0);
    ASSERT_TRUE(RunUntil([&] { return told == 1; }));
    loop_->DestroyWindow(w);
}

TEST_F(ReadableWatchTest, ClosedDescriptorsAndUnknownWindowsAreRefused) {
    const WindowHandle w = loop_->CreateHiddenWindow([](Message&) {});
    EXPECT_FALSE(loop_->WatchReadable(w, 1, -1));
    const int closed = dup(pipe_[0]);
    ASSERT_GE(closed, 0);
    close(closed);
    EXPECT_FALSE(loop_->WatchReadable(w, 1, closed)) << "a closed descriptor would wake the loop forever";
    EXPECT_FALSE(loop_->WatchReadable(w + 100, 1, pipe_[0]));
    EXPECT_FALSE(loop_->UnwatchReadable(w, 1));
    loop_->DestroyWindow(w);
    EXPECT_FALSE(loop_->WatchReadable(w, 1, pipe_[0]));
}

}  // namespace
