// What the network harnesses share: opening a port while the loopback peer
// plays the server's side from a thread, reading like the driver (random
// buffer sizes, counts asked between reads) while watching the pending
// input, and the check that what the port sent the server is well-formed.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/linux/NetworkPort.h"
#include "tests/fuzz/FuzzSupport.h"
#include "tests/fuzz/LoopbackPeer.h"
#include "tests/fuzz/TelnetStream.h"

namespace fuzz {

// What the port may hold unread however much the server sends: far below a
// stream of megabytes (it buffers 64 KiB and takes the rest as it is read).
constexpr std::size_t kPendingInputBound = 128 * 1024;

// Opens a port on `peer` while a thread takes the connection and runs
// `serve` (the server's first words); null with the reason in `why`.
inline std::unique_ptr<platform::NetworkPort> OpenServed(LoopbackPeer& peer, platform::PortUrl::Kind kind,
                                                         platform::OpenFailure& why,
                                                         const std::function<void()>& serve) {
    std::thread server([&] {
        if (peer.Accept() && serve) serve();
    });
    auto port = platform::NetworkPort::Open(peer.Url(kind), why);
    server.join();
    return port;
}

// Reads a port as the driver does and keeps what it got.
class PortReader {
public:
    using Clock = std::chrono::steady_clock;

    PortReader(platform::NetworkPort& port, Rng& rng) : port_(port), rng_(rng) {}

    // A few reads of random sizes, or only the input count (which takes
    // what the socket holds without handing it out).
    void Some() {
        for (std::size_t n = rng_.Below(4); n > 0; --n) {
            if (rng_.OneIn(3)) Count();
            else ReadOnce(rng_.OneIn(4) ? rng_.Between(1, 16) : rng_.Between(1, 9000));
        }
    }
    // One large read, as the driver takes a full queue: for a server whose
    // way to the port is full.
    void Plenty() { ReadOnce(64 * 1024); }
    // Until `wanted` bytes in all, the loss, or 10 s.
    void Until(std::size_t wanted) {
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (got_.size() < wanted && !port_.Lost() && Clock::now() < deadline) Wait(ReadOnce(rng_.Between(1, 9000)));
    }
    // Until what it got ends with `tail`, the loss, or 10 s.
    void UntilEndsWith(std::string_view tail) {
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (!got_.ends_with(tail) && !port_.Lost() && Clock::now() < deadline) Wait(ReadOnce(rng_.Between(1, 9000)));
    }
    // Until the connection is gone (10 s at most).
    void UntilLost() {
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (!port_.Lost() && Clock::now() < deadline) Wait(ReadOnce(rng_.Between(1, 9000)));
    }
    void Count() {
        platform::CommStatus status;
        status.wanted = platform::kCountInQueue;
        if (port_.QueueCounts(status)) maxPending_ = std::max<std::size_t>(maxPending_, status.cbInQue);
    }

    const std::string& Got() const { return got_; }
    std::size_t MaxPending() const { return maxPending_; }

private:
    std::uint32_t ReadOnce(std::size_t size) {
        if (rng_.OneIn(3)) Count();
        buffer_.resize(size);
        std::uint32_t read = 0;
        if (port_.Read(buffer_.data(), static_cast<std::uint32_t>(size), read)) got_.append(buffer_.data(), read);
        return read;
    }
    // Nothing came: a short wait for more, as the driver's poll does.
    void Wait(std::uint32_t read) {
        if (read == 0 && !port_.Lost()) {
            pollfd none{-1, 0, 0};
            poll(&none, 1, 1);
        }
    }

    platform::NetworkPort& port_;
    Rng& rng_;
    std::string got_;
    std::string buffer_;
    std::size_t maxPending_ = 0;
};

// "" when what the port sent a server is well-formed telnet: its data is
// `written` (escaped), its subnegotiations are COM-PORT commands (codes
// 0..12), and it negotiated no more than its own opening (3) plus one answer
// for each of the server's `negotiations`; else what is wrong.
inline std::string AnswersFault(const std::string& sent, std::size_t negotiations, const std::string& written = {}) {
    const telnet::Decoded d = telnet::Decode(sent);
    if (!d.malformed.empty()) return "malformed: " + d.malformed + " in " + Escaped(sent, 400);
    if (!d.complete) return "ends inside a command: " + Escaped(sent.substr(sent.size() - std::min<std::size_t>(sent.size(), 40)));
    if (d.data != written) return "data " + Escaped(d.data) + ", written " + Escaped(written);
    if (d.commands != 0) return std::to_string(d.commands) + " one-byte commands";
    for (const auto& sub : d.subs)
        if (sub.option != telnet::kComPort || sub.payload.empty() || static_cast<unsigned char>(sub.payload[0]) > 12)
            return "subnegotiation of option " + std::to_string(sub.option) + ": " + Escaped(sub.payload);
    if (d.negotiations.size() > negotiations + 3)
        return std::to_string(d.negotiations.size()) + " negotiations for the server's " + std::to_string(negotiations);
    return {};
}

}  // namespace fuzz
