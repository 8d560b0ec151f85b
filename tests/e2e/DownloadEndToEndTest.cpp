// The flash download end to end: the real main window, offscreen, opens COM1,
// which the device map points at the simulated board's pseudo-terminal. The
// test clicks Start and resets the board; from there the window and the board
// talk alone until the final dialog. The board checks every record and keeps
// what it programmed, so the test compares that with the image's data.
#include "tests/e2e/EndToEndFixture.h"

namespace {

using namespace e2e;
using namespace std::chrono_literals;

struct ImageCase {
    const char* name;
    std::vector<std::string> recipe;
    std::chrono::seconds deadline;
};

void PrintTo(const ImageCase& c, std::ostream* out) { *out << c.name; }

class ImageDownload : public DownloadEndToEnd, public ::testing::WithParamInterface<ImageCase> {};

TEST_P(ImageDownload, ProgramsTheFlashWithExactlyTheImage) {
    const Image image = MakeImage(GetParam().recipe);
    ASSERT_FALSE(image.data.empty());
    ASSERT_NO_FATAL_FAILURE(RunDownload({}, {kTransferDone}, GetParam().deadline));
    ExpectProgrammed(image, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Images, ImageDownload,
    ::testing::Values(
        ImageCase{"S1_1KiB", {"--type", "1", "--size", "1K", "--record-bytes", "32"}, 60s},
        // Records of 514 characters, far past the old 198-character buffer.
        ImageCase{"S2_1MiB_LongRecords_LfEnds",
                  {"--type", "2", "--size", "1M", "--record-bytes", "251", "--base", "0x10000", "--lf"},
                  300s},
        ImageCase{"S3_1MiB_WithHeader",
                  {"--type", "3", "--size", "1M", "--record-bytes", "64", "--base", "0x80000000", "--header",
                   "orba e2e"},
                  300s}),
    [](const ::testing::TestParamInfo<ImageCase>& info) { return std::string(info.param.name); });

// The board's erase fails N times and it prints "Erase started" again after
// each: the tool's fourth "started" since arming gives "Can not erase!", the
// download stays armed, and once the board erases the dialogue runs on.
class FailingErase : public DownloadEndToEnd, public ::testing::WithParamInterface<int> {};

TEST_P(FailingErase, SaysCanNotEraseOnceAndStaysArmed) {
    const int failures = GetParam();
    const Image image = MakeImage({"--type", "1", "--size", "1K", "--record-bytes", "32"});
    ASSERT_FALSE(image.data.empty());
    ASSERT_NO_FATAL_FAILURE(
        RunDownload({"--erase-fails", std::to_string(failures)}, {kCannotErase, kTransferDone}, 60s));

    ASSERT_EQ(moments.size(), 2u);
    const DialogMoment& cannotErase = moments.front();
    EXPECT_EQ(cannotErase.text, kCannotErase);
    EXPECT_TRUE(cannotErase.armed);
    EXPECT_FALSE(cannotErase.startEnabled);
    EXPECT_EQ(cannotErase.eraseCount, 4);
    EXPECT_EQ(cannotErase.status, kEraseStatus) << "the fourth \"E\" still goes out first";
    EXPECT_EQ(cannotErase.beeps, 1);
    ExpectProgrammed(image, failures);
}

INSTANTIATE_TEST_SUITE_P(Erase, FailingErase, ::testing::Values(3, 4),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "Fails" + std::to_string(info.param) + "Times";
                         });

}  // namespace
