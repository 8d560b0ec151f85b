// Seeded random harness for the image reader: any content of "os.hex.tmp"
// gives exactly the wire bytes its records define, or a clear error naming
// the first bad line with nothing sent. Files are mutations of S-record
// images (the corpus and generated ones) and plain random bytes; an
// independent reference says what each must give.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QPushButton>

#include <gtest/gtest.h>

#include "download/ImageFile.h"
#include "tests/window-qt/DownloadFixture.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

using fuzz::Escaped;
using fuzz::Rng;
using download::ImageFile;
using Status = ImageFile::Status;

// ---- The reference -----------------------------------------------------------

int HexValue(char c) {
    static const char kDigits[] = "0123456789abcdef";
    const char lower = (c >= 'A' && c <= 'F') ? static_cast<char>(c - 'A' + 'a') : c;
    const char* at = lower == '\0' ? nullptr : std::strchr(kDigits, lower);
    return at ? static_cast<int>(at - kDigits) : -1;
}

struct Expected {
    Status status = Status::Ok;
    std::vector<std::string> records;
    std::size_t badLine = 0;
    std::string wire;     // what the transfer puts on the line
    std::string failure;  // the dialog of a failed load
};

// The file as the documentation describes it: text up to the first Ctrl-Z,
// carriage returns dropped, more than `maxBytes` of it refused; lines
// numbered from 1, blank ones skipped; every other line two tag characters
// and an even number of hex digits; each record on the wire as its tag, one
// byte per digit pair and a carriage return.
Expected Reference(std::string_view file, std::size_t maxBytes) {
    Expected out;
    const std::string_view body = file.substr(0, file.find('\x1A'));
    if (body.size() > maxBytes) {
        out.status = Status::TooLarge;
        out.failure = "FILE size Error";
        return out;
    }
    std::string text;
    for (const char c : body)
        if (c != '\r') text.push_back(c);
    std::size_t number = 0;
    for (std::size_t start = 0; start < text.size();) {
        ++number;
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        if (line.empty()) continue;
        bool good = line.size() >= 2 && line.size() % 2 == 0;
        for (std::size_t k = 2; good && k < line.size(); ++k) good = HexValue(line[k]) >= 0;
        if (!good) {
            Expected bad;
            bad.status = Status::BadRecord;
            bad.badLine = number;
            bad.failure = "FILE format Error(line " + std::to_string(number) + ")";
            return bad;
        }
        out.records.push_back(line);
        out.wire += line.substr(0, 2);
        for (std::size_t k = 2; k < line.size(); k += 2)
            out.wire.push_back(static_cast<char>(HexValue(line[k]) * 16 + HexValue(line[k + 1])));
        out.wire.push_back('\r');
    }
    return out;
}

// ---- Files -------------------------------------------------------------------

std::string HexText(Rng& rng, std::size_t digits) {
    static const char kUpper[] = "0123456789ABCDEF";
    static const char kLower[] = "0123456789abcdef";
    const bool mixed = rng.OneIn(4);
    const char* set = rng.OneIn(5) ? kLower : kUpper;
    std::string out;
    out.reserve(digits);
    for (std::size_t i = 0; i < digits; ++i) out.push_back((mixed && rng.OneIn(2) ? kLower : set)[rng.Below(16)]);
    return out;
}

// An S-record image made up on the spot (checksums are not checked).
std::string GeneratedImage(Rng& rng, std::size_t longDigits) {
    const std::vector<std::string> ends = {"\r\n", "\n", "\r\r\n"};
    const std::string fileEnd = rng.Pick(ends);
    std::string out;
    const std::size_t records = rng.Between(0, 12);
    for (std::size_t r = 0; r < records; ++r) {
        out += "S" + std::to_string(rng.Below(10));
        const std::size_t pairs = longDigits && rng.OneIn(6) ? rng.Between(1, longDigits / 2) : rng.Between(0, 40);
        const std::size_t digits = 2 * pairs;
        out += HexText(rng, digits);
        if (r + 1 < records || !rng.OneIn(4)) out += rng.OneIn(10) ? rng.Pick(ends) : fileEnd;
        if (rng.OneIn(8)) out += fileEnd;  // a blank line
    }
    if (rng.OneIn(8)) out += "\x1A" + HexText(rng, rng.Below(20)) + "junk\r\n";
    return out;
}

// Damage of the kinds a file picks up: changed characters, line ends, Ctrl-Z
// and zero bytes in odd places, lost digits, very long lines, bytes outside
// ASCII, cut ends, repeated and spliced pieces.
std::string Mutated(Rng& rng, std::string file, const std::vector<std::string>& corpus, std::size_t longDigits) {
    static const std::vector<std::string> inserts = {
        "\r", "\n", "\r\n", "\x1A", std::string(1, '\0'), "\n\n", "\r\n\r\n", " ", "\t", "S", "S1", "\xC3\xA9",
        "\xFF", "\x80", "\xEF\xBB\xBF",
    };
    static const char kNearHex[] = "0123456789ABCDEFabcdefGgSsXx \t:";
    const std::size_t edits = rng.Between(1, 6);
    for (std::size_t e = 0; e < edits; ++e) {
        const std::size_t at = rng.Below(file.size() + 1);
        switch (rng.Below(10)) {
        case 0:
            if (!file.empty()) file[rng.Below(file.size())] = rng.Byte();
            break;
        case 1:
            if (!file.empty()) file[rng.Below(file.size())] = kNearHex[rng.Below(sizeof kNearHex - 1)];
            break;
        case 2:
            file.insert(at, rng.Pick(inserts));
            break;
        case 3:
            if (at < file.size()) file.erase(at, rng.OneIn(2) ? 1 : rng.Between(1, 40));  // odd digit counts
            break;
        case 4:
            if (longDigits) {
                // A very long line, its digit count odd now and then.
                std::string line = "S3" + HexText(rng, rng.Between(longDigits / 2, longDigits));
                file.insert(at, line + (rng.OneIn(2) ? "\r\n" : "\n"));
            } else {
                file.insert(at, "S3" + HexText(rng, rng.Between(300, 700)) + "\n");
            }
            break;
        case 5: {
            std::string high;
            for (std::size_t k = rng.Between(1, 4); k > 0; --k)
                high.push_back(static_cast<char>(0x80 | rng.Below(0x80)));
            file.insert(at, high);
            break;
        }
        case 6:
            file.resize(at);
            break;
        case 7:
            if (!file.empty()) {
                const std::size_t from = rng.Below(file.size());
                file.insert(at, file.substr(from, rng.Between(1, 80)));
            }
            break;
        case 8: {
            const std::string& other = rng.Pick(corpus);
            const std::size_t from = rng.Below(other.size() + 1);
            file.insert(at, other.substr(from, rng.Between(0, other.size())));
            break;
        }
        default:
            // Upper to lower case or back: both are digits.
            for (std::size_t k = at; k < file.size() && k < at + 20; ++k) {
                char& c = file[k];
                if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
                else if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
            }
            break;
        }
    }
    return file;
}

std::string FileFor(Rng& rng, std::size_t i, const std::vector<std::string>& corpus, std::size_t longDigits) {
    if (i < corpus.size()) return corpus[i];
    switch (rng.Below(10)) {
    case 0: {  // plain random bytes
        std::string out;
        for (std::size_t k = rng.Below(600); k > 0; --k) out.push_back(rng.Byte());
        return out;
    }
    case 1: {  // random text of digits, tags and line ends
        static const char kAlphabet[] = "0123456789ABCDEFabcdefS\r\n\n\x1A ";
        std::string out;
        for (std::size_t k = rng.Below(400); k > 0; --k) out.push_back(kAlphabet[rng.Below(sizeof kAlphabet - 1)]);
        return out;
    }
    case 2:
        return GeneratedImage(rng, longDigits);
    case 3:
        return Mutated(rng, GeneratedImage(rng, longDigits), corpus, longDigits);
    case 4:
        return rng.Pick(corpus);
    default:
        return Mutated(rng, rng.Pick(corpus), corpus, longDigits);
    }
}

std::string Where(std::size_t iteration, const std::string& file) {
    return "iteration " + std::to_string(iteration) + " (ORBA_FUZZ_SEED=" + std::to_string(fuzz::BaseSeed()) +
           "), file " + Escaped(file, 400);
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// ---- The reader on its own ---------------------------------------------------

TEST(ImageFileFuzz, ReadGivesTheReferenceRecordsOrNamesTheFirstBadLine) {
    const std::vector<std::string> corpus = fuzz::Corpus("image");
    ASSERT_FALSE(corpus.empty());
    // A regular file in memory: rewriting it thousands of times costs no disk.
    const int fd = ::memfd_create("os.hex.tmp", MFD_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::unique_ptr<std::FILE, FileCloser> stream(::fdopen(fd, "w+"));
    ASSERT_TRUE(stream);
    std::FILE* f = stream.get();
    const std::size_t iterations = fuzz::Iterations(2000);
    std::size_t good = 0, bad = 0, tooLarge = 0;
    for (std::size_t i = 0; i < iterations; ++i) {
        Rng rng = fuzz::IterationRng(11, i);
        const std::string file = FileFor(rng, i, corpus, 12000);
        ASSERT_EQ(::ftruncate(::fileno(f), 0), 0);
        std::rewind(f);
        ASSERT_EQ(std::fwrite(file.data(), 1, file.size(), f), file.size());
        ASSERT_EQ(std::fflush(f), 0);
        std::rewind(f);

        // The limit: mostly the real one, sometimes right at the text's size.
        std::size_t maxBytes = ImageFile::kMaxBytes;
        if (rng.OneIn(5)) {
            const std::size_t body = std::min(file.find('\x1A'), file.size());
            maxBytes = body == 0 ? 0 : body - rng.Below(std::min<std::size_t>(body, 3));
            if (rng.OneIn(2)) maxBytes += rng.Below(3);
        }
        const Expected expected = Reference(file, maxBytes);
        const ImageFile image = ImageFile::Read(f, maxBytes);
        ASSERT_EQ(image.status, expected.status) << Where(i, file);
        ASSERT_EQ(image.badLine, expected.badLine) << Where(i, file);
        ASSERT_EQ(image.records, expected.records) << Where(i, file);
        ASSERT_EQ(image.FailureText(), expected.failure) << Where(i, file);
        // Parsing the text-mode text gives the same.
        if (expected.status != Status::TooLarge) {
            std::string text;
            for (const char c : std::string_view(file).substr(0, file.find('\x1A')))
                if (c != '\r') text.push_back(c);
            const ImageFile parsed = ImageFile::Parse(text);
            ASSERT_EQ(parsed.status, expected.status) << Where(i, file);
            ASSERT_EQ(parsed.badLine, expected.badLine) << Where(i, file);
            ASSERT_EQ(parsed.records, expected.records) << Where(i, file);
        }
        (expected.status == Status::Ok ? good : expected.status == Status::BadRecord ? bad : tooLarge)++;
    }
    // The budget reaches every outcome.
    EXPECT_GT(good, iterations / 10);
    EXPECT_GT(bad, iterations / 10);
    EXPECT_GT(tooLarge, 0u);
}

// ---- Through the window: the bytes on the wire -------------------------------

class ImageTransferFuzz : public DownloadFixture {};

TEST_F(ImageTransferFuzz, WireBytesAreTheRecordsOrNothingIsSent) {
    const std::vector<std::string> corpus = fuzz::Corpus("image");
    ASSERT_FALSE(corpus.empty());
    const QString kComplete = QStringLiteral("Transfer Compelete");
    const std::size_t iterations = fuzz::Iterations(120);
    std::size_t good = 0;
    for (std::size_t i = 0; i < iterations; ++i) {
        Rng rng = fuzz::IterationRng(12, i);
        const std::string file = FileFor(rng, i, corpus, 3000);
        const Expected expected = Reference(file, ImageFile::kMaxBytes);
        WriteImage(file);
        Arm();
        TakeTrace();
        dialogs->seen.clear();

        Receive("Now\r\n");
        const Trace trace = TakeTrace();
        fake.ClearCalls();
        if (expected.status == Status::Ok) {
            Trace want;
            if (!expected.wire.empty()) want.push_back(expected.wire);
            want.insert(want.end(), {kPurge, kPurge});  // the transfer's, then the rule's
            ASSERT_EQ(trace, want) << Where(i, file);
            ASSERT_EQ(dialogs->Texts(), QStringList{kComplete}) << Where(i, file);
            ASSERT_FALSE(form->downloadMode()) << Where(i, file);
            ++good;
        } else {
            // Checked whole first: not one byte of a bad image goes out.
            ASSERT_EQ(trace, Trace{kPurge}) << Where(i, file);
            ASSERT_EQ(dialogs->Texts(), QStringList{QString::fromStdString(expected.failure)}) << Where(i, file);
            ASSERT_TRUE(form->downloadMode()) << Where(i, file);
        }
        ASSERT_FALSE(ImageFileOpen()) << Where(i, file);
    }
    EXPECT_GT(good, iterations / 10);
}

}  // namespace
