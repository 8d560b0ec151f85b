#include "platform/linux/SerialDevice.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/linux/LineSettings.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kPurgeAll = kPurgeTxAbort | kPurgeRxAbort | kPurgeTxClear | kPurgeRxClear;

// Waits until `fd` can take bytes or `deadline` passes; false if it cannot
// take any more (hung up, error).
bool WaitWritable(int fd, Clock::time_point deadline) {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return true;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    const timespec timeout{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    pollfd p{fd, POLLOUT, 0};
    if (ppoll(&p, 1, &timeout, nullptr) < 0) return errno == EINTR;
    return (p.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0;
}

}  // namespace

std::unique_ptr<SerialDevice> SerialDevice::Open(const std::filesystem::path& path) {
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    // flock covers every path to the device and stops root too; the UUCP
    // lock file is what other serial programs look at.
    if (!isatty(fd) || flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return nullptr;
    }
    std::error_code ec;
    std::filesystem::path device = std::filesystem::canonical(path, ec);
    if (ec) device = path;
    UucpLock lock;
    if (lock.Acquire(device) == UucpLock::Outcome::kHeldByOther) {
        close(fd);
        return nullptr;
    }
    // Further opens by other programs fail with EBUSY (except root's).
    ioctl(fd, TIOCEXCL);
    // A line left in cooked mode would echo the board's output back to it.
    MakeRaw(fd);
    return std::unique_ptr<SerialDevice>(new SerialDevice(fd, std::move(lock)));
}

SerialDevice::~SerialDevice() {
    DrainBeforeClose();
    ioctl(fd_, TIOCNXCL);
    close(fd_);
    lock_.Release();
}

// Closing a UART waits until its output has gone, for up to its closing wait
// (30 s by default) when flow control holds the line. Give the output a
// bounded time to leave, then drop the rest so that close returns.
void SerialDevice::DrainBeforeClose() {
    const auto deadline = Clock::now() + std::chrono::seconds(1);
    for (;;) {
        int queued = 0;
        if (ioctl(fd_, TIOCOUTQ, &queued) != 0 || queued <= 0) return;
        if (Clock::now() >= deadline) {
            tcflush(fd_, TCOFLUSH);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

bool SerialDevice::ApplySettings(const DeviceControlBlock& dcb) { return ApplyLineSettings(fd_, dcb); }

void SerialDevice::SetQueueSizes(std::uint32_t inQueue, std::uint32_t outQueue) {
    inQueueSize_ = inQueue;
    outQueueSize_ = outQueue;
}

bool SerialDevice::Purge(std::uint32_t flags) {
    if (flags & ~kPurgeAll) return false;
    if (flags & (kPurgeRxAbort | kPurgeRxClear)) return tcflush(fd_, TCIFLUSH) == 0;
    // Output is never discarded. A byte that a write reported as taken is on
    // its way and must arrive; a tty holds it in its output queue far longer
    // than the moment a UART would have sent it, so flushing that queue would
    // lose bytes the caller counts as sent. Writes are synchronous, so there
    // is nothing in progress to abort either.
    return true;
}

bool SerialDevice::QueueCounts(CommStatus& status) {
    // A hung-up tty (an adapter unplugged, a pseudo-terminal's far end
    // closed) may still answer the ioctls; poll tells.
    pollfd p{fd_, 0, 0};
    if (poll(&p, 1, 0) < 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL))) return false;
    int in = 0, out = 0;
    if (ioctl(fd_, TIOCINQ, &in) != 0 || ioctl(fd_, TIOCOUTQ, &out) != 0) return false;
    status.cbInQue = static_cast<std::uint32_t>(std::max(in, 0));
    status.cbOutQue = static_cast<std::uint32_t>(std::max(out, 0));
    return true;
}

bool SerialDevice::Read(void* buffer, std::uint32_t count, std::uint32_t& read) {
    auto* out = static_cast<unsigned char*>(buffer);
    read = 0;
    bool failed = false;
    // One read of a tty gives at most what its line discipline holds (4095
    // bytes); the kernel moves the next piece in as soon as that is taken.
    while (read < count) {
        const ssize_t got = ::read(fd_, out + read, count - read);
        if (got > 0) {
            read += static_cast<std::uint32_t>(got);
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        failed = got < 0 && errno != EAGAIN;
        break;
    }
    // Bytes already taken from the device are never reported as a failure:
    // the caller would drop them.
    return !failed || read > 0;
}

bool SerialDevice::Write(const void* data, std::uint32_t count, std::uint32_t& written) {
    const auto* in = static_cast<const unsigned char*>(data);
    const std::uint64_t limitMs = std::min<std::uint64_t>(
        timeouts_.WriteTotalTimeoutConstant + std::uint64_t{timeouts_.WriteTotalTimeoutMultiplier} * count,
        std::uint64_t{UINT32_MAX});
    const auto deadline = Clock::now() + std::chrono::milliseconds(static_cast<std::int64_t>(limitMs));
    written = 0;
    while (written < count) {
        const ssize_t put = ::write(fd_, in + written, count - written);
        if (put > 0) {
            written += static_cast<std::uint32_t>(put);
            continue;
        }
        if (put < 0 && errno == EINTR) continue;
        if (put < 0 && errno != EAGAIN) return false;
        if (Clock::now() >= deadline) break;
        if (!WaitWritable(fd_, deadline)) return false;
    }
    return true;
}

bool SerialDevice::ModemStatus(std::uint32_t& status) {
    int lines = 0;
    if (ioctl(fd_, TIOCMGET, &lines) != 0) return false;  // ENOTTY on a pseudo-terminal
    status = 0;
    if (lines & TIOCM_CTS) status |= kModemCtsOn;
    if (lines & TIOCM_DSR) status |= kModemDsrOn;
    if (lines & TIOCM_RNG) status |= kModemRingOn;
    if (lines & TIOCM_CAR) status |= kModemRlsdOn;
    return true;
}

}  // namespace platform
