// The far end of a network port for the harness: a listening socket on
// 127.0.0.1 (the kernel picks the port) and the one connection it accepts,
// non-blocking, driven by the test itself. Nothing but loopback.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "platform/PortUrl.h"

namespace fuzz {

class LoopbackPeer {
public:
    using Clock = std::chrono::steady_clock;

    // `receiveBuffer` > 0 makes the accepted connection's receive buffer
    // that small, for a server that falls behind reading.
    explicit LoopbackPeer(int receiveBuffer = 0) {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (receiveBuffer > 0) setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(listener_, 4) == 0 &&
            getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port_ = ntohs(address.sin_port);
    }
    ~LoopbackPeer() {
        Close();
        if (listener_ >= 0) close(listener_);
    }
    LoopbackPeer(const LoopbackPeer&) = delete;
    LoopbackPeer& operator=(const LoopbackPeer&) = delete;

    bool Listening() const { return port_ > 0; }
    platform::PortUrl Url(platform::PortUrl::Kind kind) const { return {kind, "127.0.0.1", std::to_string(port_)}; }

    // Takes the next client, waiting up to 10 s.
    bool Accept() {
        Close();
        pollfd p{listener_, POLLIN, 0};
        if (poll(&p, 1, 10'000) <= 0) return false;
        client_ = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        received_.clear();
        if (client_ < 0) return false;
        // Each piece goes at once, as its own segment: the port's reads see
        // the cuts, and no piece waits for the acknowledgement of the last.
        const int on = 1;
        setsockopt(client_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        return true;
    }

    // Sends all of `bytes`; while the connection is full, `meanwhile` runs
    // (the port reads) between short waits. False when the connection fails
    // or stays full for 10 s.
    bool Send(std::string_view bytes, const std::function<void()>& meanwhile = {}) {
        auto deadline = Clock::now() + std::chrono::seconds(10);
        while (!bytes.empty()) {
            const ssize_t put = send(client_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (put > 0) {
                bytes.remove_prefix(static_cast<std::size_t>(put));
                deadline = Clock::now() + std::chrono::seconds(10);
                continue;
            }
            if (put < 0 && errno == EINTR) continue;
            if (put < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
            if (Clock::now() > deadline) return false;
            Drain();
            if (meanwhile) meanwhile();
            pollfd p{client_, POLLOUT, 0};
            poll(&p, 1, 5);
        }
        return true;
    }

    // Takes what the client sent so far, without waiting; false once it has
    // closed its end.
    bool Drain() {
        char buffer[8192];
        for (;;) {
            const ssize_t got = recv(client_, buffer, sizeof buffer, MSG_DONTWAIT);
            if (got > 0) {
                received_.append(buffer, static_cast<std::size_t>(got));
                continue;
            }
            if (got < 0 && errno == EINTR) continue;
            return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        }
    }
    // Everything the client sends until it closes its end (10 s at most).
    void DrainToEnd() {
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (Drain() && Clock::now() < deadline) {
            pollfd p{client_, POLLIN, 0};
            poll(&p, 1, 10);
        }
    }
    // Waits (up to 10 s) until what the client sent contains `bytes`.
    bool AwaitReceived(std::string_view bytes) {
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (received_.find(bytes) == std::string::npos) {
            if (!Drain() || Clock::now() > deadline) return false;
            pollfd p{client_, POLLIN, 0};
            poll(&p, 1, 10);
        }
        return true;
    }
    // Waits (up to 10 s) until the client's end has taken every byte sent.
    bool AwaitDelivered() {
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        for (;;) {
            int unacknowledged = 0;
            if (ioctl(client_, SIOCOUTQ, &unacknowledged) != 0) return false;
            if (unacknowledged == 0) return true;
            if (Clock::now() > deadline || !Drain()) return false;
            // Wakes early on a reset: then nothing more is taken.
            pollfd p{client_, 0, 0};
            if (poll(&p, 1, 1) > 0 && (p.revents & (POLLERR | POLLHUP))) return false;
        }
    }
    const std::string& Received() const { return received_; }

    // The server's end of the stream (the port sees the connection closed).
    void ShutdownWrite() {
        if (client_ >= 0) shutdown(client_, SHUT_WR);
    }
    void Close() {
        if (client_ >= 0) close(client_);
        client_ = -1;
    }
    int fd() const { return client_; }

private:
    int listener_ = -1;
    int client_ = -1;
    int port_ = 0;
    std::string received_;
};

}  // namespace fuzz
