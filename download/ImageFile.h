// The flash image "os.hex.tmp": text, one record per line, each record two
// tag characters followed by an even number of hexadecimal digits. The whole
// file is read and checked before the transfer sends its first byte, so a
// damaged file never puts half an image on the wire.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace download {

struct ImageFile {
    // Far beyond any image the board can hold; a bigger file is refused
    // rather than read into memory.
    static constexpr std::size_t kMaxBytes = std::size_t{64} << 20;

    enum class Status { Ok, ReadFailed, TooLarge, BadRecord };

    Status status = Status::Ok;
    // Every record, whole, without its line end; blank lines are no records.
    std::vector<std::string> records;
    // With BadRecord: the first bad line, counted from 1 over all the
    // file's lines, blank ones included.
    std::size_t badLine = 0;

    // Reads `stream` from its current position in text mode: carriage
    // returns are dropped and a Ctrl-Z byte ends the text. Nothing behind
    // the Ctrl-Z is read.
    static ImageFile Read(std::FILE* stream, std::size_t maxBytes = kMaxBytes);
    // Splits text-mode text into records and checks each one.
    static ImageFile Parse(std::string_view text);
    static bool IsRecord(std::string_view line);

    // The dialog text for a failed load; empty when the load succeeded.
    std::string FailureText() const;
};

// Dialog texts of a failed load, in the style of the tool's other file errors.
inline constexpr std::string_view kImageReadError = "FILE read Error";
inline constexpr std::string_view kImageSizeError = "FILE size Error";
// "FILE format Error(line <n>)"
std::string ImageFormatError(std::size_t line);

}  // namespace download
