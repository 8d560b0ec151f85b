/*
 * Loads an image in two stages: Read filters the stream into text held in memory, then Parse cuts
 * that into lines and checks each as a record. Either stage reports failure through the status of
 * the ImageFile it returns, which FailureText turns into words.
 */
#include "download/ImageFile.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>

namespace download {

namespace {

constexpr char kCarriageReturn = '\x0D';
constexpr char kEndOfText = '\x1A';  // Ctrl-Z

// Not std::isxdigit: its answer depends on the locale and on the sign of char.
constexpr bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

}  // namespace

bool ImageFile::IsRecord(std::string_view line) {
    // The length test comes first because the subtraction is unsigned and would wrap. A line of
    // two characters passes, as a record without digits.
    if (line.size() < 2 || (line.size() - 2) % 2 != 0) return false;
    return std::all_of(line.begin() + 2, line.end(), IsHexDigit);
}

ImageFile ImageFile::Parse(std::string_view text) {
    ImageFile image;
    std::size_t lineNumber = 0;
    while (!text.empty()) {
        ++lineNumber;
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        // The last line may lack its newline: then everything left is removed, since npos + 1
        // would wrap to 0 and the loop would never end.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.empty()) continue;
        if (!IsRecord(line)) {
            image.status = Status::BadRecord;
            image.badLine = lineNumber;
            // Good records before the bad line are dropped too, so a refused image holds none.
            image.records.clear();
            return image;
        }
        image.records.emplace_back(line);
    }
    return image;
}

ImageFile ImageFile::Read(std::FILE* stream, std::size_t maxBytes) {
    ImageFile failed;
    // Only a regular file is an image: a FIFO or a device would give a
    // truncated or endless "image" (a FIFO without a writer reads as empty).
    struct stat st {};
    if (::fstat(::fileno(stream), &st) != 0 || !S_ISREG(st.st_mode)) {
        failed.status = Status::ReadFailed;
        return failed;
    }
    std::string text;
    std::size_t consumed = 0;
    std::array<char, 4096> block{};
    bool ended = false;
    while (!ended) {
        const std::size_t got = std::fread(block.data(), 1, block.size(), stream);
        for (std::size_t i = 0; i < got && !ended; ++i) {
            const char c = block[i];
            if (c == kEndOfText) {
                // Tested before the count, so the Ctrl-Z itself never makes a file too large.
                ended = true;
            } else if (++consumed > maxBytes) {
                // Carriage returns count towards the limit though they are dropped below; exactly
                // maxBytes bytes still pass.
                failed.status = Status::TooLarge;
                return failed;
            } else if (c != kCarriageReturn) {
                text.push_back(c);
            }
        }
        if (ended) break;
        // A short block means the end or an error, and only ferror tells which.
        if (got < block.size()) {
            if (std::ferror(stream)) {
                failed.status = Status::ReadFailed;
                return failed;
            }
            ended = true;
        }
    }
    return Parse(text);
}

std::string ImageFile::FailureText() const {
    switch (status) {
    case Status::Ok: return {};
    case Status::ReadFailed: return std::string(kImageReadError);
    case Status::TooLarge: return std::string(kImageSizeError);
    case Status::BadRecord: return ImageFormatError(badLine);
    }
    return {};
}

std::string ImageFormatError(std::size_t line) {
    return "FILE format Error(line " + std::to_string(line) + ")";
}

}  // namespace download
