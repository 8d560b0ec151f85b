// The board's files are written off its line loop: in the order first asked
// for, the newest content of each, complete once Flush returns, and a failed
// write told rather than lost.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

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

// A reader that finds the summary finds the image it speaks of: a file
// queued later is never written before one queued earlier.
TEST_F(FileSaverTest, WritesFilesInTheOrderFirstAskedFor) {
    for (int round = 0; round < 50; ++round) {
        const fs::path image = dir / ("image" + std::to_string(round));
        const fs::path summary = dir / ("summary" + std::to_string(round));
        sim::FileSaver saver;
        saver.Save(image.string(), std::string(64 * 1024, 'x'));
        saver.Save(summary.string(), "done\n");
        saver.Save(image.string(), std::string(64 * 1024, 'y'));  // replaces the queued one, keeps its place
        saver.Flush();
        const auto imageTime = fs::last_write_time(image), summaryTime = fs::last_write_time(summary);
        EXPECT_LE(imageTime, summaryTime) << "round " << round;
        EXPECT_EQ(Read(image).front(), 'y');
    }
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
