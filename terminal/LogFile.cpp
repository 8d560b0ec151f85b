/*
 * Appends lines to a file through C stdio. The log is usable exactly while file_ is set: a failed
 * open or the first failed write leaves it null, and Line then does nothing.
 */
#include "terminal/LogFile.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace terminal {
namespace {

std::FILE* OpenToAppend(const std::string& path) {
#ifdef _WIN32
    // The path's bytes are taken as UTF-8 and widened for _wfopen.
    const std::filesystem::path name(std::u8string(reinterpret_cast<const char8_t*>(path.data()), path.size()));
    return ::_wfopen(name.c_str(), L"ab");
#else
    return std::fopen(path.c_str(), "ab");
#endif
}

}  // namespace

LogFile::LogFile(const std::string& path) : path_(path) {
    // Cleared so that an older error is not reported; EIO stands in when the library sets none.
    errno = 0;
    file_ = OpenToAppend(path);
    if (!file_) openProblem_ = "Cannot open the log " + path + ": " + std::strerror(errno ? errno : EIO);
}

LogFile::~LogFile() {
    if (file_) std::fclose(file_);
}

std::optional<std::string> LogFile::Line(std::string_view text) {
    if (!file_) return std::nullopt;
    errno = 0;
    const bool written = std::fwrite(text.data(), 1, text.size(), file_) == text.size() &&
                         std::fputc('\n', file_) != EOF && std::fflush(file_) == 0;
    if (written) return std::nullopt;
    const int error = errno ? errno : EIO;
    std::fclose(file_);
    file_ = nullptr;
    return "Cannot write the log " + path_ + ": " + std::strerror(error) + "; the console goes on without it";
}

}  // namespace terminal
