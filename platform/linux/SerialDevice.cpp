#include "platform/linux/SerialDevice.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

#include "platform/linux/LineSettings.h"
#include "platform/linux/OpenFailureText.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kPurgeAll = kPurgeTxAbort | kPurgeRxAbort | kPurgeTxClear | kPurgeRxClear;

constexpr short kHangUp = POLLERR | POLLHUP | POLLNVAL;

// The errors with which a tty says that its device is gone.
bool GoneError(int error) { return error == EIO || error == ENXIO || error == ENODEV; }

bool HungUp(int fd) {
    pollfd p{fd, 0, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & kHangUp) != 0;
}

// Waits until `fd` can take bytes or `deadline` passes; false if it cannot
// take any more (hung up, error).
bool WaitWritable(int fd, Clock::time_point deadline) {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return true;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    const timespec timeout{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    pollfd p{fd, POLLOUT, 0};
    if (ppoll(&p, 1, &timeout, nullptr) < 0) return errno == EINTR;
    return (p.revents & kHangUp) == 0;
}

}  // namespace

std::unique_ptr<SerialDevice> SerialDevice::Open(const std::filesystem::path& path, OpenFailure& why,
                                                 std::optional<dev_t> vetted) {
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        why = OpenErrorFailure(path, errno);
        return nullptr;
    }
    struct stat node {};
    if (vetted && (fstat(fd, &node) != 0 || node.st_rdev != *vetted)) {
        close(fd);
        why = DeviceFailure(OpenFailure::Kind::kAbsent, path, "replaced while it was opened");
        return nullptr;
    }
    if (!isatty(fd)) {
        close(fd);
        why = DeviceFailure(OpenFailure::Kind::kOther, path, "not a serial device");
        return nullptr;
    }
    // flock covers every path to the device and stops root too; the UUCP
    // lock file is what other serial programs look at.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        why = DeviceFailure(OpenFailure::Kind::kBusy, path, "in use by another program");
        return nullptr;
    }
    std::error_code ec;
    std::filesystem::path device = std::filesystem::canonical(path, ec);
    if (ec) device = path;
    UucpLock lock;
    if (lock.Acquire(device) == UucpLock::Outcome::kHeldByOther) {
        close(fd);
        why = DeviceFailure(OpenFailure::Kind::kBusy, path,
                            "locked by another program (" + std::string(UucpLock::kDefaultDir) + "/" +
                                UucpLock::FileName(device) + ")");
        return nullptr;
    }
    // Further opens by other programs fail with EBUSY (except root's).
    ioctl(fd, TIOCEXCL);
    // A line left in cooked mode would echo the board's output back to it.
    MakeRaw(fd);
    return std::unique_ptr<SerialDevice>(new SerialDevice(fd, std::move(lock)));
}

SerialDevice::~SerialDevice() {
    if (fd_ < 0) return;
    DrainBeforeClose();
    ioctl(fd_, TIOCNXCL);
    close(fd_);
    lock_.Release();
}

bool SerialDevice::Failed(int error) {
    if (fd_ >= 0 && (GoneError(error) || HungUp(fd_))) Abandon();
    return false;
}

// Nothing can leave any more, so nothing is drained. The lock of a name that
// may be gone for good goes with it; a returning device is locked afresh
// under its new name.
void SerialDevice::Abandon() {
    close(fd_);
    fd_ = -1;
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

// A device that keeps only part of the settings fails too; only a hang-up
// counts as a loss here, not whatever errno was left behind.
bool SerialDevice::ApplySettings(const DeviceControlBlock& dcb) {
    if (fd_ < 0) return false;
    outBound_.Forget();  // a new speed or flow control drains it differently
    baud_ = dcb.BaudRate;
    return ApplyLineSettings(fd_, dcb) || Failed(0);
}

bool SerialDevice::SetQueueSizes(std::uint32_t inQueue, std::uint32_t outQueue) {
    if (fd_ < 0) return false;
    inQueueSize_ = inQueue;
    outQueueSize_ = outQueue;
    outBound_.Forget();
    return true;
}

bool SerialDevice::SetTimeouts(const CommTimeouts& timeouts) {
    if (fd_ < 0) return false;
    timeouts_ = timeouts;
    return true;
}

bool SerialDevice::Purge(std::uint32_t flags) {
    if (fd_ < 0 || (flags & ~kPurgeAll)) return false;
    // Reads never wait, so there is no read in progress to abort: only the
    // clear flag empties the input queue.
    if (flags & kPurgeRxClear) return tcflush(fd_, TCIFLUSH) == 0 || Failed(errno);
    // Output is never discarded. A byte that a write reported as taken is on
    // its way and must arrive; a tty holds it in its output queue far longer
    // than the moment a UART would have sent it, so flushing that queue would
    // lose bytes the caller counts as sent. Writes are synchronous, so there
    // is nothing in progress to abort either.
    return true;
}

// Only the counts asked for. A send asks for the output queue before every
// byte; as long as the bound of it leaves room, that costs no system call,
// and a gone device shows in the write that follows. A hung-up tty (an
// adapter unplugged, a pseudo-terminal's far end closed) answers every ioctl
// with EIO, so no separate look at the line is needed.
bool SerialDevice::QueueCounts(CommStatus& status) {
    if (fd_ < 0) return false;
    int in = 0, out = 0;
    // Asked alone, the output queue is a send's look before a write: it may
    // wait for room. Asked with the input queue, it is a count, at once.
    const bool outAlone = status.wanted == kCountOutQueue;
    if ((status.wanted & kCountInQueue) && ioctl(fd_, TIOCINQ, &in) != 0) return Failed(errno);
    if (outAlone && lineFull_) {
        lineFull_ = false;
        WaitForRoom(outQueueSize_);
    }
    if (status.wanted & kCountOutQueue) {
        const std::optional<std::uint32_t> bound = outAlone ? outBound_.WithRoom(outQueueSize_) : std::nullopt;
        if (bound) {
            out = static_cast<int>(*bound);
        } else {
            if (ioctl(fd_, TIOCOUTQ, &out) != 0) return Failed(errno);
            // A send that found the queue full would ask again at once,
            // over and over: it sleeps here instead, until the line could
            // have made some room.
            if (outAlone && WaitForRoom(static_cast<std::uint32_t>(std::max(out, 0))) && ioctl(fd_, TIOCOUTQ, &out) != 0)
                return Failed(errno);
            outBound_.Counted(static_cast<std::uint32_t>(std::max(out, 0)));
        }
    }
    status.cbInQue = static_cast<std::uint32_t>(std::max(in, 0));
    status.cbOutQue = static_cast<std::uint32_t>(std::max(out, 0));
    return true;
}

// The time the line needs to carry a chunk's worth of the queue beyond the
// room of a full one, at its speed (ten bits a byte), bounded so that a
// stalled line is asked again soon. True if it slept.
bool SerialDevice::WaitForRoom(std::uint32_t queued) {
    constexpr std::uint32_t kChunk = 256;
    constexpr auto kLongest = std::chrono::milliseconds(50);
    if (outQueueSize_ == 0 || baud_ == 0 || queued < outQueueSize_) return false;
    const std::uint32_t target = outQueueSize_ - std::min(kChunk, outQueueSize_ / 2);
    const std::uint64_t bits = std::uint64_t{queued - target} * 10;
    const auto wait = std::chrono::microseconds(bits * 1'000'000 / baud_ + 1);
    std::this_thread::sleep_for(std::min<std::chrono::microseconds>(wait, kLongest));
    return true;
}

bool SerialDevice::Read(void* buffer, std::uint32_t count, std::uint32_t& read) {
    auto* out = static_cast<unsigned char*>(buffer);
    read = 0;
    if (fd_ < 0) return false;
    int error = 0;
    // One read of a tty gives at most what its line discipline holds (4095
    // bytes); the kernel moves the next piece in as soon as that is taken.
    while (read < count) {
        const ssize_t got = ::read(fd_, out + read, count - read);
        if (got > 0) {
            read += static_cast<std::uint32_t>(got);
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && errno != EAGAIN) error = errno;
        break;
    }
    if (error == 0) return true;
    Failed(error);
    // Bytes already taken from the device are never reported as a failure:
    // the caller would drop them.
    return read > 0;
}

bool SerialDevice::Write(const void* data, std::uint32_t count, std::uint32_t& written) {
    const auto* in = static_cast<const unsigned char*>(data);
    const std::uint64_t limitMs = std::min<std::uint64_t>(
        timeouts_.WriteTotalTimeoutConstant + std::uint64_t{timeouts_.WriteTotalTimeoutMultiplier} * count,
        std::uint64_t{UINT32_MAX});
    const auto deadline = Clock::now() + std::chrono::milliseconds(static_cast<std::int64_t>(limitMs));
    written = 0;
    if (fd_ < 0) return false;
    while (written < count) {
        const ssize_t put = ::write(fd_, in + written, count - written);
        if (put > 0) {
            written += static_cast<std::uint32_t>(put);
            outBound_.Wrote(static_cast<std::uint32_t>(put));
            continue;
        }
        if (put < 0 && errno == EINTR) continue;
        if (put < 0 && errno != EAGAIN) return Failed(errno);
        // A line of known speed that is full: the next ask for the queue
        // sleeps until it has made room for a chunk, instead of this write
        // waking for every byte the far end takes.
        if (baud_ > 0 && outQueueSize_ > 0) {
            lineFull_ = true;
            break;
        }
        if (Clock::now() >= deadline) break;
        if (!WaitWritable(fd_, deadline)) return Failed(0);
    }
    return true;
}

bool SerialDevice::ModemStatus(std::uint32_t& status) {
    int lines = 0;
    if (fd_ < 0) return false;
    if (ioctl(fd_, TIOCMGET, &lines) != 0) return Failed(errno);  // ENOTTY on a pseudo-terminal
    status = 0;
    if (lines & TIOCM_CTS) status |= kModemCtsOn;
    if (lines & TIOCM_DSR) status |= kModemDsrOn;
    if (lines & TIOCM_RNG) status |= kModemRingOn;
    if (lines & TIOCM_CAR) status |= kModemRlsdOn;
    return true;
}

bool SerialDevice::LineFunction(std::uint32_t function) {
    if (fd_ < 0) {
        lineFunctionText_ = "the device has gone";
        return false;
    }
    const bool modemLine = function != kSetBreak && function != kClrBreak;
    int bits = function == kSetDtr || function == kClrDtr ? TIOCM_DTR : TIOCM_RTS;
    int rc = -1;
    switch (function) {
    case kSetDtr:
    case kSetRts: rc = ioctl(fd_, TIOCMBIS, &bits); break;
    case kClrDtr:
    case kClrRts: rc = ioctl(fd_, TIOCMBIC, &bits); break;
    case kSetBreak: rc = ioctl(fd_, TIOCSBRK); break;
    case kClrBreak: rc = ioctl(fd_, TIOCCBRK); break;
    default: errno = EINVAL; break;
    }
    if (rc == 0) {
        lineFunctionText_.clear();
        return true;
    }
    const int error = errno;
    if (error == ENOTTY || error == EINVAL)
        lineFunctionText_ = modemLine ? "the device has no modem lines" : "the device cannot send a break";
    else
        lineFunctionText_ = std::strerror(error);
    return Failed(error);
}

}  // namespace platform
