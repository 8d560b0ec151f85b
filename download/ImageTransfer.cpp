#include "download/ImageTransfer.h"

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <string>

namespace download {
TransferPlan PlanTransfer(const ImageFile& image) {
    TransferPlan plan;
    plan.records = image.records.size();
    // A checked record has an even number of digits after its tag.
    for (const std::string& record : image.records) plan.wireBytes += 2 + (record.size() - 2) / 2 + 1;
    return plan;
}

int HexPairToByte(char high, char low) { return 16 * HexDigitToValue(high) + HexDigitToValue(low); }

int HexDigitToValue(char digit) {
    if (digit >= '0' && digit <= '9') return digit - '0';
    if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
    if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
    return 0;
}

std::int32_t FileLength(std::FILE* stream) {
    const long here = std::ftell(stream);
    if (here < 0 || std::fseek(stream, 0, SEEK_END) != 0) return 0;
    const long end = std::ftell(stream);
    std::fseek(stream, here, SEEK_SET);
    if (end < 0) return 0;
    return end > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(end);
}

#ifdef _WIN32
// The path is UTF-8: the C library's narrow calls would read it in the ANSI
// code page. Binary, as on Linux: the line ends and a Ctrl-Z are the
// image's own.
static std::FILE* OpenImage(const char* path) {
    const std::filesystem::path wide(std::u8string(reinterpret_cast<const char8_t*>(path)));
    return ::_wfopen(wide.c_str(), L"rb");
}
#else
static std::FILE* OpenImage(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    std::FILE* file = ::fdopen(fd, "r");
    if (!file) ::close(fd);
    return file;
}
#endif

ImageLoad LoadImageFile(const char* path) {
    ImageLoad load;
    std::FILE* file = OpenImage(path);
    if (!file) return load;
    std::shared_ptr<std::FILE> held(file, [](std::FILE* f) { std::fclose(f); });
    load.opened = true;
    // The whole file counts, line ends and anything behind a Ctrl-Z included.
    load.fileLength = FileLength(file);
    load.image = ImageFile::Read(file);
    load.hold = std::move(held);
    return load;
}

}  // namespace download
