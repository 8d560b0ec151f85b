#include "platform/linux/UucpLock.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cerrno>
#include <climits>
#include <cstdio>

namespace platform {
namespace {

bool ProcessAlive(pid_t pid) { return kill(pid, 0) == 0 || errno == EPERM; }

std::optional<pid_t> ReadLockPid(const std::filesystem::path& file) {
    // Non-blocking: a FIFO planted under a lock's name in the shared folder
    // must not hang whoever reads it (it reads as no PID).
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    std::array<char, 64> text{};
    ssize_t got;
    do {
        got = read(fd, text.data(), text.size());
    } while (got < 0 && errno == EINTR);
    close(fd);
    if (got <= 0) return std::nullopt;
    return UucpLock::ParsePid(std::string_view(text.data(), static_cast<std::size_t>(got)));
}

bool OlderThan(const std::filesystem::path& file, std::chrono::seconds age) {
    std::error_code ec;
    const auto written = std::filesystem::last_write_time(file, ec);
    return !ec && std::filesystem::file_time_type::clock::now() - written > age;
}

bool WriteAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t put = write(fd, text.data(), text.size());
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        text.remove_prefix(static_cast<std::size_t>(put));
    }
    return true;
}

// Creates a private file holding our PID, to be linked into place: a lock
// file that appears under its real name is complete from the start, so no
// other program ever reads an empty one and takes it for stale.
std::optional<std::filesystem::path> WriteTemporary(const std::filesystem::path& dir) {
    std::filesystem::path temp = dir / ("LTMP.orba." + std::to_string(getpid()));
    unlink(temp.c_str());
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return std::nullopt;
    const bool written = WriteAll(fd, UucpLock::Contents(getpid()));
    close(fd);
    if (!written) {
        unlink(temp.c_str());
        return std::nullopt;
    }
    return temp;
}

}  // namespace

UucpLock::UucpLock(UucpLock&& other) noexcept : file_(std::move(other.file_)) { other.file_.clear(); }

UucpLock& UucpLock::operator=(UucpLock&& other) noexcept {
    if (this != &other) {
        Release();
        file_ = std::move(other.file_);
        other.file_.clear();
    }
    return *this;
}

std::string UucpLock::FileName(const std::filesystem::path& device) {
    std::string name = device.lexically_normal().string();
    if (name.starts_with("/dev/")) name.erase(0, 5);
    while (name.starts_with("/")) name.erase(0, 1);
    for (char& c : name)
        if (c == '/') c = '_';
    return "LCK.." + name;
}

std::string UucpLock::Contents(pid_t pid) {
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), "%10d\n", static_cast<int>(pid));
    return text.data();
}

std::optional<pid_t> UucpLock::ParsePid(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    long long pid = 0;
    std::size_t digits = 0;
    for (; digits < text.size() && text[digits] >= '0' && text[digits] <= '9'; ++digits) {
        pid = pid * 10 + (text[digits] - '0');
        if (pid > INT_MAX) return std::nullopt;
    }
    if (digits == 0 || pid <= 0) return std::nullopt;  // 0 and below would name process groups to kill()
    for (char c : text.substr(digits))
        if (c != '\n' && c != ' ' && c != '\r') return std::nullopt;
    return static_cast<pid_t>(pid);
}

std::optional<pid_t> UucpLock::LiveHolder(const std::filesystem::path& device, const std::filesystem::path& dir) {
    const std::optional<pid_t> owner = ReadLockPid(dir / FileName(device));
    if (owner && ProcessAlive(*owner)) return owner;
    return std::nullopt;
}

UucpLock::Outcome UucpLock::Acquire(const std::filesystem::path& device, const std::filesystem::path& dir) {
    Release();
    const std::filesystem::path file = dir / FileName(device);
    const std::optional<std::filesystem::path> temp = WriteTemporary(dir);
    if (!temp) return Outcome::kNotWritable;

    Outcome outcome = Outcome::kHeldByOther;
    // A few rounds: another program may take over the same stale lock at the
    // same moment; whoever links first wins.
    for (int round = 0; round < 3; ++round) {
        if (link(temp->c_str(), file.c_str()) == 0) {
            file_ = file;
            outcome = Outcome::kAcquired;
            break;
        }
        if (errno != EEXIST) {
            outcome = Outcome::kNotWritable;
            break;
        }
        const std::optional<pid_t> owner = ReadLockPid(file);
        if (owner && ProcessAlive(*owner)) break;
        // A lock without a readable PID may be one another program has just
        // created and not yet written: held, unless it is old.
        if (!owner && !OlderThan(file, std::chrono::seconds(10))) break;
        // Stale: its owner is gone. One we may not remove is left in place
        // and, like an unwritable folder, does not stop us.
        if (unlink(file.c_str()) != 0 && errno != ENOENT) {
            outcome = Outcome::kNotWritable;
            break;
        }
    }
    unlink(temp->c_str());
    return outcome;
}

void UucpLock::Release() {
    if (file_.empty()) return;
    if (ReadLockPid(file_) == getpid()) unlink(file_.c_str());
    file_.clear();
}

}  // namespace platform
