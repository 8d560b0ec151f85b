/*
 * Carries bytes between two sockets through one queue per destination: Read on one side appends to
 * the other side's queue, and Write sends a side's own queue as far as its socket takes it.
 */
#include "tests/lab/host/Joiner.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace lab {

void Joiner::SetAdapterPresent(bool present) {
    adapterPresent_ = present;
    if (!present) toSide_[0].clear();
}

short Joiner::Events(int side) const {
    return static_cast<short>(POLLIN | (toSide_[side].empty() ? 0 : POLLOUT));
}

bool Joiner::Read(int side) {
    char buffer[65536];
    const ssize_t got = read(fd_[side], buffer, sizeof buffer);
    if (got == 0) return false;
    if (got < 0) return errno == EAGAIN || errno == EINTR;
    const int other = 1 - side;
    // The bytes are already out of the socket here, so the sender keeps draining while they are
    // dropped.
    if (other == 0 && !adapterPresent_) return true;
    std::string& queue = toSide_[other];
    queue.append(buffer, static_cast<std::size_t>(got));
    // With 4194300 bytes waiting, 10 more push out the oldest 6.
    if (queue.size() > kMaxWaiting) queue.erase(0, queue.size() - kMaxWaiting);
    return true;
}

bool Joiner::Write(int side) {
    std::string& queue = toSide_[side];
    if (queue.empty()) return true;
    const ssize_t put = write(fd_[side], queue.data(), queue.size());
    if (put < 0) return errno == EAGAIN || errno == EINTR;
    queue.erase(0, static_cast<std::size_t>(put));
    carried_[side] += static_cast<unsigned long long>(put);
    return true;
}

}  // namespace lab
