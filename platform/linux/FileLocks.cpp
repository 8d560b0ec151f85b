/*
 * Splits the text into lines and each line into words, and keeps a lock only if its id, pid and
 * file words all parse, so a malformed line costs only itself.
 */
#include "platform/linux/FileLocks.h"

#include <charconv>
#include <sstream>
#include <string>

namespace platform {
namespace {

template <typename Number>
bool ParseNumber(std::string_view text, Number& out, int base = 10) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out, base);
    // from_chars stops quietly at the first character that doesn't fit, so "87x" is refused only
    // by the end check.
    return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

// "00:05:87": major and minor in hex, the inode in decimal.
bool ParseFileId(std::string_view text, FileLock& lock) {
    const std::size_t first = text.find(':');
    // A missing first colon passes npos on, so one test covers both.
    const std::size_t second = first == std::string_view::npos ? first : text.find(':', first + 1);
    if (second == std::string_view::npos) return false;
    // For "00:05:87" the colons are at 2 and 5, so the minor is the 2 characters from 3.
    return ParseNumber(text.substr(0, first), lock.deviceMajor, 16) &&
           ParseNumber(text.substr(first + 1, second - first - 1), lock.deviceMinor, 16) &&
           ParseNumber(text.substr(second + 1), lock.inode);
}

}  // namespace

std::vector<FileLock> ParseProcLocks(std::string_view text) {
    std::vector<FileLock> locks;
    std::istringstream lines{std::string(text)};
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string id, kind, mode, access, pid, file;
        if (!(words >> id >> kind) || kind == "->") continue;
        // Every kind: its word, a mode (ADVISORY, ACTIVE, ...), READ or WRITE.
        if (!(words >> mode >> access >> pid >> file)) continue;
        FileLock lock;
        // "-1" parses as an int, hence the sign test.
        if (id.back() != ':' || !ParseNumber(std::string_view(pid), lock.pid) || lock.pid <= 0 || !ParseFileId(file, lock))
            continue;
        locks.push_back(lock);
    }
    return locks;
}

}  // namespace platform
