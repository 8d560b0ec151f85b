// The board's files are written off its line loop: in the order asked for,
// the newest content of each, complete once Flush returns, and a failed
// write told rather than lost.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "tools/board_sim/FileSaver.h"

namespace {

namespace fs = std::filesystem;

std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class FileSaverTest : public ::testing::Test {
protected:
    fs::path dir = fs::temp_directory_path() / ("orba-file-saver-" + std::to_string(::getpid()) + "-" +
                                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
    void SetUp() override { fs::create_directories(dir); }
    void TearDown() override { fs::remove_all(dir); }
};

TEST_F(FileSaverTest, FlushLeavesTheNewestContentOfEveryFileAndNoTemporaries) {
    sim::FileSaver saver;
    for (int i = 0; i < 200; ++i) {
        saver.Save((dir / "image.bin").string(), std::string(4096, static_cast<char>('a' + i % 26)) + std::to_string(i));
        saver.Save((dir / "summary.txt").string(), "round=" + std::to_string(i) + "\n");
    }
    saver.Flush();
    EXPECT_EQ(Read(dir / "summary.txt"), "round=199\n");
    EXPECT_EQ(Read(dir / "image.bin"), std::string(4096, static_cast<char>('a' + 199 % 26)) + "199");
    EXPECT_FALSE(fs::exists(dir / "summary.txt.part"));
    EXPECT_FALSE(fs::exists(dir / "image.bin.part"));
    EXPECT_FALSE(saver.TakeError());
}

// A reader that finds the summary finds the image it speaks of: a newer
// content goes after everything queued before it, also while an older
// content of the same file is being written.
TEST(FileSaverOrder, ANewerContentIsWrittenAfterWhatWasQueuedBeforeIt) {
    std::mutex mutex;
    std::condition_variable changed;
    bool firstStarted = false, releaseFirst = false;
    std::vector<std::string> written;
    sim::FileSaver saver([&](const std::string& path, const std::string& content, std::string&) {
        std::unique_lock lock(mutex);
        written.push_back(path + "=" + content);
        if (!firstStarted) {
            firstStarted = true;
            changed.notify_all();
            changed.wait(lock, [&] { return releaseFirst; });
        }
        return true;
    });
    saver.Save("image", "1");
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return firstStarted; }));
    }
    // As the board queues them: the image, then the summary that speaks of it.
    saver.Save("summary", "1");
    saver.Save("image", "2");
    saver.Save("summary", "2");
    saver.Save("image", "3");
    saver.Save("summary", "3");
    {
        std::lock_guard lock(mutex);
        releaseFirst = true;
    }
    changed.notify_all();
    saver.Flush();
    std::lock_guard lock(mutex);
    EXPECT_EQ(written, (std::vector<std::string>{"image=1", "image=3", "summary=3"}));
}

TEST_F(FileSaverTest, TheEndWritesWhatIsStillQueued) {
    {
        sim::FileSaver saver;
        saver.Save((dir / "summary.txt").string(), "last=1\n");
    }
    EXPECT_EQ(Read(dir / "summary.txt"), "last=1\n");
}

TEST_F(FileSaverTest, AFailedWriteIsToldAndTheNextGoesOn) {
    sim::FileSaver saver;
    saver.Save((dir / "missing" / "summary.txt").string(), "x\n");
    saver.Save((dir / "summary.txt").string(), "y\n");
    saver.Flush();
    const auto error = saver.TakeError();
    ASSERT_TRUE(error);
    EXPECT_NE(error->find("missing"), std::string::npos) << *error;
    EXPECT_FALSE(saver.TakeError());
    EXPECT_EQ(Read(dir / "summary.txt"), "y\n");
}

}  // namespace
