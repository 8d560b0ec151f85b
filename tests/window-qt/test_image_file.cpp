// Reading and checking the flash image before anything is sent.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "download/ImageFile.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using download::ImageFile;
using download::ImageFormatError;
using Status = ImageFile::Status;

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// An anonymous temporary file holding `bytes`, positioned at its start.
File StreamOf(const std::string& bytes) {
    File f(std::tmpfile());
    if (f) {
        std::fwrite(bytes.data(), 1, bytes.size(), f.get());
        std::rewind(f.get());
    }
    return f;
}

ImageFile ReadBytes(const std::string& bytes, std::size_t maxBytes = ImageFile::kMaxBytes) {
    File f = StreamOf(bytes);
    EXPECT_TRUE(f);
    return f ? ImageFile::Read(f.get(), maxBytes) : ImageFile{};
}

std::string HexDigits(std::size_t count) {
    std::string digits;
    for (std::size_t i = 0; i < count; ++i) digits.push_back("0123456789abcdefABCDEF"[i % 22]);
    return digits;
}

struct ShapeCase {
    const char* line;
    bool isRecord;
};

TEST(ImageFileRecord, ShapeIsTwoTagCharactersAndDigitPairs) {
    const ShapeCase cases[] = {
        {"S11300007C", true},
        {"s11300007c", true},
        {"S9", true},               // a tag alone
        {"??00", true},             // the tag is not checked
        {"S1aBcDeF09", true},
        {"", false},
        {"S", false},               // one character
        {"S1123", false},           // odd number of digits
        {"S1AB ", false},           // stray trailing blank
        {"S1 AB", false},
        {"S1G0", false},            // not a digit
        {"S10x1F", false},
        {"S1AB\n", false},          // a line never keeps its end
    };
    for (const auto& c : cases) EXPECT_EQ(ImageFile::IsRecord(c.line), c.isRecord) << '"' << c.line << '"';
}

struct ParseCase {
    const char* name;
    std::string text;
    std::vector<std::string> records;
    std::size_t badLine;  // 0: the text is a good image
};

TEST(ImageFileParse, SplitsLinesSkipsBlanksAndNamesTheFirstBadLine) {
    const std::string longRecord = "S3" + HexDigits(298);
    const ParseCase cases[] = {
        {"empty", "", {}, 0},
        {"one record", "S11300007C\n", {"S11300007C"}, 0},
        {"no final newline", "S1AB\nS9", {"S1AB", "S9"}, 0},
        {"blank lines", "\nS1AB\n\n\nS9\n\n", {"S1AB", "S9"}, 0},
        {"long record stays whole", longRecord + "\nS9\n", {longRecord, "S9"}, 0},
        {"odd digits", "S1AB\nS1ABC\n", {}, 2},
        {"blank lines are counted", "S1AB\n\n\nS1XY\n", {}, 4},
        {"one character last", "S1AB\nS", {}, 2},
        {"first of two bad lines", "S1AB\nS\nS1Z\n", {}, 2},
        {"bad first line", " \nS1AB\n", {}, 1},
        {"bad end of a long record", "S1AB\n" + longRecord + "G\n", {}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ImageFile image = ImageFile::Parse(c.text);
        if (c.badLine == 0) {
            EXPECT_EQ(image.status, Status::Ok);
            EXPECT_EQ(image.records, c.records);
        } else {
            EXPECT_EQ(image.status, Status::BadRecord);
            EXPECT_EQ(image.badLine, c.badLine);
            EXPECT_THAT(image.records, IsEmpty());  // nothing of a bad image is usable
        }
    }
}

TEST(ImageFileRead, TextModeDropsCarriageReturnsAndStopsAtCtrlZ) {
    EXPECT_THAT(ReadBytes("S1AB\r\nS2CD\r\n").records, ElementsAre("S1AB", "S2CD"));
    // A lone carriage return is dropped too: it does not end a line.
    EXPECT_THAT(ReadBytes("S1A\rB\r\n").records, ElementsAre("S1AB"));
    EXPECT_THAT(ReadBytes("\r\n\r\nS9\r\n").records, ElementsAre("S9"));
    // What lies behind a Ctrl-Z is never looked at, bad records included.
    const ImageFile cut = ReadBytes("S1AB\r\nS2\x1A" "CD\r\nnot a record\r\n");
    EXPECT_EQ(cut.status, Status::Ok);
    EXPECT_THAT(cut.records, ElementsAre("S1AB", "S2"));
    EXPECT_THAT(ReadBytes("\x1AS1AB\n").records, IsEmpty());
}

TEST(ImageFileRead, LineNumbersCountTheFileLines) {
    // CR LF line ends count as one line end each.
    const ImageFile image = ReadBytes("S1AB\r\n\r\nS1A\r\n");
    EXPECT_EQ(image.status, Status::BadRecord);
    EXPECT_EQ(image.badLine, 3u);
    EXPECT_EQ(image.FailureText(), "FILE format Error(line 3)");
}

TEST(ImageFileRead, RecordsLongerThanAReadBlockStayWhole) {
    const std::string huge = "S3" + HexDigits(20000);
    const ImageFile image = ReadBytes(huge + "\r\nS9\r\n");
    ASSERT_EQ(image.status, Status::Ok);
    EXPECT_THAT(image.records, ElementsAre(huge, "S9"));
}

TEST(ImageFileRead, ReadsFromTheCurrentPosition) {
    File f = StreamOf("XXXXS1AB\n");
    ASSERT_TRUE(f);
    std::fseek(f.get(), 4, SEEK_SET);
    EXPECT_THAT(ImageFile::Read(f.get()).records, ElementsAre("S1AB"));
}

TEST(ImageFileRead, AFailingReadIsReportedNotTakenForTheEnd) {
    // A directory opens as a stream on Linux, but reading it fails.
    const std::string dir = std::filesystem::temp_directory_path().string();
    File f(std::fopen(dir.c_str(), "r"));
    ASSERT_TRUE(f) << dir;
    const ImageFile image = ImageFile::Read(f.get());
    EXPECT_EQ(image.status, Status::ReadFailed);
    EXPECT_THAT(image.records, IsEmpty());
    EXPECT_EQ(image.FailureText(), "FILE read Error");
}

TEST(ImageFileRead, RefusesAFileBeyondTheLimit) {
    const std::string bytes = "S1AB\r\nS9\r\n";  // 10 bytes
    EXPECT_EQ(ReadBytes(bytes, bytes.size()).status, Status::Ok);
    const ImageFile tooBig = ReadBytes(bytes, bytes.size() - 1);
    EXPECT_EQ(tooBig.status, Status::TooLarge);
    EXPECT_THAT(tooBig.records, IsEmpty());
    EXPECT_EQ(tooBig.FailureText(), "FILE size Error");
    // Behind a Ctrl-Z nothing is read, so nothing there counts.
    EXPECT_EQ(ReadBytes("S9\n\x1A" + std::string(100, 'x'), 3).status, Status::Ok);
}

TEST(ImageFileRead, GoodImageHasNoFailureText) {
    EXPECT_EQ(ReadBytes("S9\n").FailureText(), "");
    EXPECT_EQ(ImageFormatError(12), "FILE format Error(line 12)");
}

}  // namespace
