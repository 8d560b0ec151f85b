// A server of the test's own on 127.0.0.1 that records what a client sends:
// the line's bytes and the RFC 2217 COM-PORT commands, decoded from the
// telnet stream in order.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/PortUrl.h"
#include "platform/net/Rfc2217.h"
#include "tests/support/WaitUntil.h"

namespace nettest {

using platform::PortUrl;

// One listening socket on a free port of 127.0.0.1; Accept takes a client.
class Listener {
public:
    Listener() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(fd_, 4) == 0 &&
            getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port_ = ntohs(address.sin_port);
    }
    ~Listener() {
        close(fd_);
        if (client_ >= 0) close(client_);
    }
    PortUrl Url(PortUrl::Kind kind) const { return {kind, "127.0.0.1", std::to_string(port_)}; }
    int Accept() { return client_ = accept(fd_, nullptr, nullptr); }
    // Accept, waiting at most 10 s for a client: -1 when none came.
    int AcceptWithin() {
        pollfd p{fd_, POLLIN, 0};
        return poll(&p, 1, 10000) == 1 ? Accept() : -1;
    }
    int port() const { return port_; }
    int fd() const { return fd_; }
    void Keep(int client) { client_ = client; }
    int client() const { return client_; }
    // What the client sent, until `wanted` bytes or 10 s.
    std::string Read(std::size_t wanted) {
        std::string got;
        ReadInto(got, [wanted](const std::string& wire) { return wire.size() >= wanted; });
        return got;
    }
    // What the client sends, added to `wire` until `done` holds of it, the
    // client has gone, or 10 s have passed; whether it held.
    bool ReadInto(std::string& wire, const std::function<bool(const std::string&)>& done) {
        return testsupport::WaitUntil([&] { return done(wire); }, kWithin,
                                      [&](std::chrono::milliseconds left) { return Receive(wire, left); });
    }

private:
    static constexpr std::chrono::seconds kWithin{10};

    // Waits at most `left` for what the client sends next; false once it
    // has gone.
    bool Receive(std::string& wire, std::chrono::milliseconds left) {
        pollfd p{client_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), 100))) <= 0)
            return true;
        char buffer[4096];
        const ssize_t n = recv(client_, buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        wire.append(buffer, std::size_t(n));
        return true;
    }

    int fd_ = -1;
    int client_ = -1;
    int port_ = 0;
};

// The client's telnet stream as a server reads it: the line's bytes and
// the COM-PORT commands (each payload without IAC doubling), in order.
struct TelnetReceived {
    std::string data;
    std::vector<std::string> comPort;
};

inline TelnetReceived DecodeTelnet(const std::string& wire) {
    constexpr unsigned char kIac = 255, kSb = 250, kSe = 240, kWill = 251;
    TelnetReceived out;
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(wire[i]); };
    for (std::size_t i = 0; i < wire.size();) {
        if (at(i) != kIac) {
            out.data.push_back(wire[i++]);
        } else if (i + 1 < wire.size() && at(i + 1) == kIac) {
            out.data.push_back(wire[i + 1]);
            i += 2;
        } else if (i + 2 < wire.size() && at(i + 1) >= kWill) {
            i += 3;
        } else if (i + 2 < wire.size() && at(i + 1) == kSb) {
            std::string payload;
            std::size_t k = i + 3;
            for (; k + 1 < wire.size() && !(at(k) == kIac && at(k + 1) == kSe); ++k) {
                payload.push_back(wire[k]);
                if (at(k) == kIac) ++k;  // a doubled 0xFF
            }
            if (k + 1 >= wire.size()) break;  // not all there yet
            if (at(i + 2) == platform::rfc2217::kOption) out.comPort.push_back(payload);
            i = k + 2;
        } else {
            break;
        }
    }
    return out;
}

// What the client sent, until `done` holds of it or 10 s.
inline TelnetReceived Received(Listener& listener, const std::function<bool(const TelnetReceived&)>& done) {
    std::string wire;
    listener.ReadInto(wire, [&](const std::string& sent) { return done(DecodeTelnet(sent)); });
    return DecodeTelnet(wire);
}

}  // namespace nettest
