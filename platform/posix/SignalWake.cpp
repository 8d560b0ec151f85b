/*
 * Carries a signal to a loop through a non-blocking pipe: Notify adds a byte, and Drain empties
 * the pipe.
 */
#include "platform/posix/SignalWake.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

SignalWake::SignalWake() {
    // After a failure both ends are -1, which turns Notify and Drain into no-ops.
    if (pipe2(ends_, O_NONBLOCK | O_CLOEXEC) != 0) ends_[0] = ends_[1] = -1;
}

SignalWake::~SignalWake() {
    for (int end : ends_)
        if (end >= 0) close(end);
}

void SignalWake::Notify() const noexcept {
    if (ends_[1] < 0) return;
    // The interrupted code may be about to read errno.
    const int saved = errno;
    const char byte = 0;
    [[maybe_unused]] const ssize_t ignored = write(ends_[1], &byte, 1);
    errno = saved;
}

void SignalWake::Drain() const {
    if (ends_[0] < 0) return;
    char bytes[64];
    while (read(ends_[0], bytes, sizeof bytes) > 0) {
    }
}

}  // namespace platform
