#include "platform/linux/NetworkPort.h"

#include <libtelnet.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/net/Rfc2217.h"
#include "platform/net/ServerRefusal.h"

namespace platform {
namespace {

constexpr int kConnectMs = 3000;
// After a loss, each try waits this long before it leaves the connection
// under way for the next one.
constexpr int kPendingConnectMs = 50;
// A refusal comes at once (a few milliseconds on a LAN); a server that
// serves says nothing on a raw port, so this is all the wait there is.
constexpr int kRawRefusalWaitMs = 100;
// A telnet server answers the speed once it has its device open; one that
// does not answer is served all the same.
constexpr int kTelnetAnswerWaitMs = 1000;
// ser2net closes its device a moment after a client leaves (longer on a
// busy machine) and refuses the next one meanwhile; past this time from
// the open's start the device is someone else's.
constexpr std::int64_t kDeviceReleaseWaitNs = 3'000'000'000;
constexpr std::int64_t kDeviceReleaseRetryNs = 50'000'000;
constexpr std::int64_t kPurgeAnswerWaitNs = 500'000'000;
// Keepalive: a dead exporter is noticed within seconds, not hours.
constexpr int kKeepIdleS = 2, kKeepIntervalS = 1, kKeepCount = 3;
constexpr unsigned kUserTimeoutMs = 5000;
constexpr std::size_t kInCap = 1 << 16;   // past this the socket holds the rest
constexpr std::size_t kOutCap = 1 << 20;  // the pace keeps far below this
// A send that found the line full sleeps until this much room has come, at
// most kRoomWaitNs at a time.
constexpr std::uint32_t kRoomChunk = 256;
constexpr std::int64_t kRoomWaitNs = 50'000'000;
constexpr std::int64_t kStalledWaitNs = 10'000'000;
// Bytes are held back to go out together only while what the socket has
// keeps the line busy this much longer.
constexpr std::size_t kCoalesceBytes = 64;
constexpr std::int64_t kCoalesceAheadNs = 20'000'000;
// The close waits this much past the line time, for the bytes' way through
// the server to its device, and never longer than kLingerMaxNs.
constexpr std::int64_t kLingerMarginNs = 200'000'000;
constexpr std::int64_t kLingerMaxNs = 10'000'000'000;

std::int64_t NowNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

void SleepUntilNs(std::int64_t when) {
    const timespec at{static_cast<time_t>(when / 1'000'000'000), static_cast<long>(when % 1'000'000'000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
}

// A non-blocking socket connecting to `address`, or -1 with the reason in
// `error`.
int StartConnect(const addrinfo& address, int& error) {
    const int fd = socket(address.ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, address.ai_protocol);
    if (fd < 0) {
        error = errno;
        return -1;
    }
    if (connect(fd, address.ai_addr, address.ai_addrlen) == 0 || errno == EINPROGRESS) return fd;
    error = errno;
    close(fd);
    return -1;
}

// 1 once `fd` is connected, 0 while the connection is under way after `ms`,
// -1 when it failed (the reason in `error`).
int AwaitConnect(int fd, int ms, int& error) {
    pollfd p{fd, POLLOUT, 0};
    int ready;
    while ((ready = poll(&p, 1, ms)) < 0 && errno == EINTR) {
    }
    if (ready <= 0) return 0;
    int soError = 0;
    socklen_t length = sizeof soError;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &length) != 0) soError = errno;
    if (soError == 0) return 1;
    error = soError;
    return -1;
}

void SetSocketOptions(int fd) {
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &kKeepIdleS, sizeof kKeepIdleS);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &kKeepIntervalS, sizeof kKeepIntervalS);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &kKeepCount, sizeof kKeepCount);
    // Also while bytes wait for an acknowledgement, which keepalive skips.
    setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &kUserTimeoutMs, sizeof kUserTimeoutMs);
}

const telnet_telopt_t kTelnetOptions[] = {
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {rfc2217::kOption, TELNET_WILL, TELNET_DONT},
    {-1, 0, 0},
};

// The settings a port gets at open, before the driver's own: the board's.
DeviceControlBlock OpeningSettings() {
    DeviceControlBlock dcb;
    dcb.DCBlength = kDcbLength;
    dcb.BaudRate = 57600;
    dcb.ByteSize = 8;
    dcb.Parity = kNoParity;
    dcb.StopBits = kOneStopBit;
    dcb.Flags = kDcbBinary | kDcbDtrControlEnable | kDcbRtsControlEnable;
    return dcb;
}

}  // namespace

NetworkPort::NetworkPort(int fd, const PortUrl& url) : fd_(fd), url_(url), endpoint_(Endpoint(url)) {}

PendingConnect::~PendingConnect() { Reset(); }

void PendingConnect::Reset() {
    if (fd >= 0) close(fd);
    fd = -1;
}

// With `pending`, a connection that does not complete at once is left
// under way there and looked at again by the next call, so a server that
// does not answer never holds the caller (a window) for long.
std::unique_ptr<NetworkPort> NetworkPort::Open(const PortUrl& url, OpenFailure& why, PendingConnect* pending,
                                               const std::function<void(const std::string&)>& notice) {
    bool deviceStillOpen = false;
    // A lost port's tries come again anyway, each brief.
    if (pending) return OpenOnce(url, why, pending, deviceStillOpen);
    const std::int64_t start = NowNs();
    bool told = false;
    for (;;) {
        std::unique_ptr<NetworkPort> port = OpenOnce(url, why, nullptr, deviceStillOpen);
        const std::int64_t now = NowNs();
        if (port || !deviceStillOpen || now - start >= kDeviceReleaseWaitNs) return port;
        if (!told && notice)
            notice(Endpoint(url) + ": the server has not yet closed its device after the last client; trying again for up to " +
                   std::to_string(kDeviceReleaseWaitNs / 1'000'000'000) + " s");
        told = true;
        SleepUntilNs(std::min(now + kDeviceReleaseRetryNs, start + kDeviceReleaseWaitNs));
    }
}

std::unique_ptr<NetworkPort> NetworkPort::OpenOnce(const PortUrl& url, OpenFailure& why, PendingConnect* pending,
                                                   bool& deviceStillOpen) {
    deviceStillOpen = false;
    const std::string endpoint = Endpoint(url);
    const std::string target = (url.kind == PortUrl::Kind::kRfc2217 ? "rfc2217:" : "tcp:") + endpoint;
    int fd = -1, error = ECONNREFUSED;
    if (pending && pending->fd >= 0 && pending->target == target) {
        const int state = AwaitConnect(pending->fd, 0, error);
        if (state == 0 && NowNs() < pending->deadlineNs) {
            why = {OpenFailure::Kind::kAbsent, endpoint + ": connecting"};
            return nullptr;
        }
        if (state == 1) std::swap(fd, pending->fd);
        else if (state == 0) error = ETIMEDOUT;
        pending->Reset();
        if (fd < 0) {
            why = ConnectFailure(endpoint, error);
            return nullptr;
        }
    } else {
        if (pending) pending->Reset();
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        if (const int rc = getaddrinfo(url.host.c_str(), url.port.c_str(), &hints, &found); rc != 0) {
            why = {OpenFailure::Kind::kOther, endpoint + ": " + gai_strerror(rc)};
            return nullptr;
        }
        for (const addrinfo* a = found; a && fd < 0; a = a->ai_next) {
            const int started = StartConnect(*a, error);
            if (started < 0) continue;
            const int state = AwaitConnect(started, pending ? kPendingConnectMs : kConnectMs, error);
            if (state == 1) {
                fd = started;
            } else if (state == 0 && pending && !a->ai_next) {
                pending->fd = started;
                pending->target = target;
                pending->deadlineNs = NowNs() + std::int64_t(kConnectMs) * 1'000'000;
                freeaddrinfo(found);
                why = {OpenFailure::Kind::kAbsent, endpoint + ": connecting"};
                return nullptr;
            } else {
                if (state == 0) error = ETIMEDOUT;
                close(started);
            }
        }
        freeaddrinfo(found);
        if (fd < 0) {
            why = ConnectFailure(endpoint, error);
            return nullptr;
        }
    }
    SetSocketOptions(fd);
    std::unique_ptr<NetworkPort> port(new NetworkPort(fd, url));
    int waitMs = kRawRefusalWaitMs;
    if (url.kind == PortUrl::Kind::kRfc2217) {
        port->telnet_ = telnet_init(kTelnetOptions, &NetworkPort::TelnetEvent, 0, port.get());
        if (!port->telnet_) {
            why = {OpenFailure::Kind::kOther, endpoint + ": out of memory"};
            return nullptr;
        }
        telnet_negotiate(port->telnet_, TELNET_WILL, rfc2217::kOption);
        telnet_negotiate(port->telnet_, TELNET_WILL, TELNET_TELOPT_BINARY);
        telnet_negotiate(port->telnet_, TELNET_DO, TELNET_TELOPT_BINARY);
        port->ApplySettings(OpeningSettings());
        waitMs = kTelnetAnswerWaitMs;
    }
    // A server that will not serve says so in a line and closes.
    const std::int64_t deadline = NowNs() + std::int64_t(waitMs) * 1'000'000;
    for (;;) {
        if (!port->Pump() || !port->FlushOut()) {
            // A server that refuses while our settings are still unread
            // resets the connection after its words: they count all the same.
            why = port->closedByServer_ || !port->in_.empty()
                      ? ServerRefusal(endpoint, port->in_)
                      : OpenFailure{OpenFailure::Kind::kOther, port->lossText_};
            deviceStillOpen = DeviceStillOpen(port->in_);
            return nullptr;
        }
        if (port->baudAnswered_) break;
        // Pump leaves the socket alone while the input or the output is
        // full: waiting on it would spin. The answer comes with later reads.
        if (port->in_.size() >= kInCap || port->out_.size() >= kOutCap) break;
        const std::int64_t left = deadline - NowNs();
        if (left <= 0) break;
        pollfd p{port->fd_, POLLIN, 0};
        poll(&p, 1, static_cast<int>((left + 999'999) / 1'000'000));
    }
    return port;
}

NetworkPort::~NetworkPort() {
    if (fd_ >= 0) {
        const std::int64_t start = NowNs();
        const std::int64_t limit = start + kLingerMaxNs;
        const std::int64_t lineDone = pace_.IdleAtNs() + kLingerMarginNs;
        if (lineDone > start) SleepUntilNs(std::min(lineDone, limit));
        // And until the socket has handed everything over.
        while (NowNs() < limit && FlushOut()) {
            int held = 0;
            if (out_.empty() && (ioctl(fd_, SIOCOUTQ, &held) != 0 || held <= 0)) break;
            SleepUntilNs(NowNs() + 5'000'000);
        }
        if (fd_ >= 0) close(fd_);
    }
    if (telnet_) telnet_free(telnet_);
}

void NetworkPort::TelnetEvent(telnet_t*, telnet_event_t* event, void* data) {
    auto* self = static_cast<NetworkPort*>(data);
    switch (event->type) {
    case TELNET_EV_DATA:
        // Nothing once the server is given up: the library goes on with
        // the rest of the read.
        if (self->lossText_.empty()) self->in_.append(event->data.buffer, event->data.size);
        break;
    case TELNET_EV_SEND:
        self->out_.append(event->data.buffer, event->data.size);
        self->socketBound_ += event->data.size;
        break;
    case TELNET_EV_SUBNEGOTIATION:
        if (event->sub.telopt == rfc2217::kOption && event->sub.size >= 1) {
            const auto code = static_cast<unsigned char>(event->sub.buffer[0]);
            if (code == rfc2217::kServerOffset + rfc2217::kSetBaudRate) self->baudAnswered_ = true;
            if (code == rfc2217::kServerOffset + rfc2217::kPurgeData) ++self->purgeAnswers_;
            if (code == rfc2217::kServerOffset + rfc2217::kNotifyModemState && event->sub.size >= 2)
                self->modemLines_ = static_cast<unsigned char>(event->sub.buffer[1]) & rfc2217::kModemLines;
        }
        break;
    case TELNET_EV_COMPRESS:
        // The library inflates what follows a server's start of compression
        // though the port refused the option: a thousandfold in one read.
        if (event->compress.state && self->lossText_.empty())
            self->lossText_ = "the server compresses its stream unasked";
        break;
    case TELNET_EV_WARNING:
    case TELNET_EV_ERROR:
        // Telnet the library cannot follow: a peer not to be trusted further.
        // The library recovers from some (a subnegotiation past its 16 KiB)
        // by taking the rest as data, which the board never sent.
        if (self->lossText_.empty()) self->lossText_ = "malformed telnet from the server";
        break;
    default:
        break;
    }
}

void NetworkPort::SendCommand(const std::vector<unsigned char>& command) {
    telnet_subnegotiation(telnet_, rfc2217::kOption, reinterpret_cast<const char*>(command.data()), command.size());
}

void NetworkPort::Drop(const std::string& why) {
    if (fd_ < 0) return;
    lossText_ = endpoint_ + ": " + why;
    close(fd_);
    fd_ = -1;
}

bool NetworkPort::Pump() {
    if (fd_ < 0) return false;
    char buffer[4096];
    // Telnet answers what it reads: a server that keeps asking but reads
    // nothing is left in its socket once the answers fill the output.
    while (in_.size() < kInCap && out_.size() < kOutCap) {
        const ssize_t got = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got > 0) {
            if (telnet_) telnet_recv(telnet_, buffer, static_cast<std::size_t>(got));
            else in_.append(buffer, static_cast<std::size_t>(got));
            if (!lossText_.empty()) {
                const std::string why = lossText_;
                Drop(why);
                return false;
            }
            continue;
        }
        if (got == 0) {
            closedByServer_ = true;
            Drop("the server closed the connection");
            return false;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        const int error = errno;
        Drop(error == ETIMEDOUT ? "the server stopped answering (connection timed out)"
             : error == ECONNRESET ? "the connection was reset by the server"
                                   : std::string(std::strerror(error)));
        return false;
    }
    return FlushOut();
}

bool NetworkPort::FlushOut() {
    if (fd_ < 0) return false;
    if (!out_.empty()) sentIdleAtNs_ = pace_.IdleAtNs();
    while (!out_.empty()) {
        const ssize_t put = send(fd_, out_.data(), out_.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (put > 0) {
            out_.erase(0, static_cast<std::size_t>(put));
            continue;
        }
        if (put < 0 && errno == EINTR) continue;
        if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        const int error = put < 0 ? errno : EPIPE;
        Drop(error == ETIMEDOUT ? "the server stopped answering (connection timed out)"
             : error == ECONNRESET || error == EPIPE ? "the connection was reset by the server"
                                                     : std::string(std::strerror(error)));
        return false;
    }
    return true;
}

// The larger of the line's count and the socket's: a stalled network holds
// the bytes back as a stalled line would.
std::uint32_t NetworkPort::OutQueued(bool exact) {
    const std::uint32_t paced = pace_.Queued(NowNs());
    if (exact || socketBound_ > paced) {
        int held = 0;
        if (ioctl(fd_, SIOCOUTQ, &held) != 0) held = 0;
        socketBound_ = static_cast<std::uint64_t>(std::max(held, 0)) + out_.size();
    }
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(std::max<std::uint64_t>(paced, socketBound_), UINT32_MAX));
}

bool NetworkPort::ApplySettings(const DeviceControlBlock& dcb) {
    if (Lost()) return false;
    pace_.SetBaud(dcb.BaudRate);
    if (telnet_)
        for (const auto& command : rfc2217::LineCommands(dcb)) SendCommand(command);
    return FlushOut();
}

bool NetworkPort::SetQueueSizes(std::uint32_t, std::uint32_t outQueue) {
    if (Lost()) return false;
    outQueueSize_ = outQueue;
    return true;
}

// Output is never discarded, as on a local device: a byte reported taken
// must arrive. Input is dropped here and in the server's buffer.
bool NetworkPort::Purge(std::uint32_t flags) {
    if (Lost()) return false;
    if (flags & kPurgeRxClear) {
        if (telnet_) {
            // The server purges when the request reaches it: what the board
            // sends after this call returns must not be lost to it, so its
            // answer is awaited (briefly: a server may not answer), and what
            // came before the answer is dropped with the rest.
            const unsigned answers = purgeAnswers_;
            SendCommand({rfc2217::kPurgeData, rfc2217::kPurgeReceived});
            if (!FlushOut()) return false;
            const std::int64_t deadline = NowNs() + kPurgeAnswerWaitNs;
            // Dropped as it comes: with the input full, the answer would
            // stay in the socket behind the bytes it is meant to drop.
            while ((in_.clear(), Pump()) && purgeAnswers_ == answers) {
                const std::int64_t left = deadline - NowNs();
                if (left <= 0) break;
                pollfd p{fd_, POLLIN, 0};
                poll(&p, 1, static_cast<int>((left + 999'999) / 1'000'000));
            }
            if (Lost()) return false;
        } else if (!Pump()) {
            return false;
        }
        in_.clear();
    }
    return FlushOut();
}

bool NetworkPort::QueueCounts(CommStatus& status) {
    if (Lost()) return false;
    // A send asks before every byte: held-back bytes go only once due.
    const bool due = out_.size() >= kCoalesceBytes || sentIdleAtNs_ - NowNs() <= kCoalesceAheadNs ||
                     (status.wanted & kCountInQueue);
    if (due && !FlushOut()) return false;
    status.cbInQue = status.cbOutQue = 0;
    if (status.wanted & kCountInQueue) {
        if (!Pump()) return false;
        status.cbInQue = static_cast<std::uint32_t>(std::min<std::size_t>(in_.size(), UINT32_MAX));
    }
    if (status.wanted & kCountOutQueue) {
        const bool outAlone = status.wanted == kCountOutQueue;
        std::uint32_t queued = OutQueued(!outAlone);
        if (outAlone && outQueueSize_ > 0 && queued >= outQueueSize_) {
            const std::int64_t now = NowNs();
            const std::uint32_t target = outQueueSize_ - std::min(kRoomChunk, outQueueSize_ / 2);
            std::int64_t until = pace_.Queued(now) >= outQueueSize_ ? pace_.QueuedAtMostAtNs(target) : now + kStalledWaitNs;
            SleepUntilNs(std::min(until, now + kRoomWaitNs));
            if (!FlushOut()) return false;
            queued = OutQueued(false);
        }
        status.cbOutQue = queued;
    }
    return true;
}

bool NetworkPort::Read(void* buffer, std::uint32_t count, std::uint32_t& read) {
    read = 0;
    if (!Pump()) return false;
    read = static_cast<std::uint32_t>(std::min<std::size_t>(count, in_.size()));
    std::memcpy(buffer, in_.data(), read);
    in_.erase(0, read);
    return true;
}

bool NetworkPort::Write(const void* data, std::uint32_t count, std::uint32_t& written) {
    written = 0;
    if (Lost()) return false;
    if (out_.size() >= kOutCap) return FlushOut();
    const auto* bytes = static_cast<const char*>(data);
    if (telnet_) {
        telnet_send(telnet_, bytes, count);
    } else {
        out_.append(bytes, count);
        socketBound_ += count;
    }
    const std::int64_t now = NowNs();
    pace_.Handed(count, now);
    written = count;
    // While the line has plenty handed over already, bytes go out together
    // (one segment, not one a byte); a line about to run dry, or a key typed
    // on an idle one, gets them at once.
    if (out_.size() < kCoalesceBytes && sentIdleAtNs_ - now > kCoalesceAheadNs) return true;
    return FlushOut();
}

bool NetworkPort::ModemStatus(std::uint32_t& status) {
    if (Lost() || !telnet_) return false;
    status = modemLines_;
    return true;
}

bool NetworkPort::LineFunction(std::uint32_t function) {
    const std::optional<rfc2217::Command> command = rfc2217::LineFunctionCommand(function);
    if (Lost()) {
        lineFunctionText_ = lossText_;
        return false;
    }
    if (!telnet_ || !command) {
        lineFunctionText_ = telnet_ ? "no such line function" : "a raw TCP port carries no break and no modem lines";
        return false;
    }
    SendCommand(*command);
    const bool sent = FlushOut();
    lineFunctionText_ = sent ? std::string() : lossText_;
    return sent;
}

}  // namespace platform
