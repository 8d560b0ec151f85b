// One open serial device: its descriptor, the locks that keep it ours, and
// the queue sizes and time-outs asked for it. Reads and writes never block:
// the descriptor stays non-blocking. A device that goes away (unplugged, hung
// up) is noticed from its own signals and released at once; every call then
// fails until the object is destroyed.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <sys/types.h>

#include "platform/Port.h"
#include "platform/linux/OutQueueBound.h"
#include "platform/linux/UucpLock.h"

namespace platform {

class SerialDevice final : public Port {
public:
    // Opens `path` exclusively (flock, the UUCP lock file, TIOCEXCL); null if
    // it is missing, no tty, or held by someone else, with the reason in `why`.
    // With `vetted`, the device number checked before the open: a node
    // replaced in between is let go again and counts as absent.
    static std::unique_ptr<SerialDevice> Open(const std::filesystem::path& path, OpenFailure& why,
                                              std::optional<dev_t> vetted = std::nullopt);
    ~SerialDevice() override;
    SerialDevice(const SerialDevice&) = delete;
    SerialDevice& operator=(const SerialDevice&) = delete;

    bool ApplySettings(const DeviceControlBlock& dcb) override;
    // The kernel sizes its queues itself; the sizes are only kept.
    bool SetQueueSizes(std::uint32_t inQueue, std::uint32_t outQueue) override;
    bool SetTimeouts(const CommTimeouts& timeouts) override;

    bool Purge(std::uint32_t flags) override;
    // False once the device has gone (hung up, unplugged). Asked for the
    // output queue alone while it leaves no room, sleeps until the line could
    // have made some (50 ms at most): a send waiting for room costs no
    // processor time.
    bool QueueCounts(CommStatus& status) override;
    // Takes what is queued, up to `count` bytes, without waiting.
    bool Read(void* buffer, std::uint32_t count, std::uint32_t& read) override;
    // Hands over what the device takes, waiting for room no longer than the
    // write time-out (constant + multiplier x count; zero: no waiting).
    bool Write(const void* data, std::uint32_t count, std::uint32_t& written) override;
    bool ModemStatus(std::uint32_t& status) override;
    // DTR and RTS through TIOCMBIS and TIOCMBIC, a break through TIOCSBRK
    // and TIOCCBRK. A device without modem lines (a pseudo-terminal) says so.
    bool LineFunction(std::uint32_t function) override;
    std::string LineFunctionText() const override { return lineFunctionText_; }

    // True once the device has gone; its descriptor and locks are released.
    bool Lost() const override { return fd_ < 0; }
    int ReadableDescriptor() const override { return fd_; }

private:
    SerialDevice(int fd, UucpLock lock) : fd_(fd), lock_(std::move(lock)) {}
    void DrainBeforeClose();
    // After a failed call: the device has gone if the error says so or the
    // line is hung up. Returns false, for the caller to pass on.
    bool Failed(int error);
    void Abandon();
    bool WaitForRoom(std::uint32_t queued);

    int fd_;
    UucpLock lock_;
    CommTimeouts timeouts_{};
    std::uint32_t inQueueSize_ = 0;
    std::uint32_t outQueueSize_ = 0;
    std::uint32_t baud_ = 0;
    bool lineFull_ = false;  // the last write found no room
    std::string lineFunctionText_;
    OutQueueBound outBound_;
};

}  // namespace platform
