// The contract's rig over the Win32 backend under Wine: the prefix's COM1
// is a link that orba-pty-relay points at a pseudo-terminal of its own, and
// the relay plays the far end for this test over a local TCP connection
// (a Windows program cannot make a pseudo-terminal). The relay's port is in
// ORBA_PTY_RELAY_PORT.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/ReconnectingPorts.h"
#include "platform/win32/WindowsApi.h"
#include "tests/contract/BackendRig.h"

namespace {

using Clock = std::chrono::steady_clock;

// One blocking TCP connection carrying one exchange at a time. Requests and replies share a frame:
// an operation byte, a 32-bit length with its low byte first, then that many bytes.
class Relay {
public:
    // Each early return leaves ok_ false, which is how the rig learns that there is no relay.
    // started_ is kept apart from it because a successful WSAStartup needs its WSACleanup even
    // when the connection fails.
    Relay() {
        WSADATA data;
        if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return;
        started_ = true;
        const char* port = std::getenv("ORBA_PTY_RELAY_PORT");
        if (!port) return;
        socket_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<u_short>(std::atoi(port)));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (socket_ == INVALID_SOCKET ||
            ::connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            Close();
            return;
        }
        // Ask sends head and payload separately; without this, Nagle's algorithm could hold the
        // payload back until the head is acknowledged.
        BOOL on = TRUE;
        ::setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
        // Answered once the relay has made the pseudo-terminal and linked it.
        ok_ = Ask('T').has_value();
    }

    ~Relay() {
        Close();
        if (started_) WSACleanup();
    }

    bool ok() const { return ok_; }

    // Gives nullopt when the exchange fails, while an empty string is a good reply with no data. A
    // payload of 300 bytes (0x12C) is announced as 2C 01 00 00.
    std::optional<std::string> Ask(char op, const std::string& payload = {}) {
        // Held from request to reply, since the watchdog in NeedsTheFarEndToReturn asks from its
        // own thread and two interleaved exchanges would read each other's frames.
        std::lock_guard lock(mutex_);
        if (socket_ == INVALID_SOCKET) return std::nullopt;
        char head[5] = {op};
        const auto size = static_cast<std::uint32_t>(payload.size());
        for (int i = 0; i < 4; ++i) head[1 + i] = static_cast<char>(size >> (8 * i));
        if (!SendAll(head, sizeof head) || !SendAll(payload.data(), payload.size())) return std::nullopt;
        if (!ReceiveAll(head, sizeof head) || head[0] != op) return std::nullopt;
        std::uint32_t length = 0;
        // The cast to unsigned char keeps a byte of 0x80 or more from being sign-extended over the
        // higher bits.
        for (int i = 0; i < 4; ++i) length |= std::uint32_t{static_cast<unsigned char>(head[1 + i])} << (8 * i);
        std::string reply(length, '\0');
        if (!ReceiveAll(reply.data(), length)) return std::nullopt;
        return reply;
    }

private:
    void Close() {
        if (socket_ != INVALID_SOCKET) ::closesocket(socket_);
        socket_ = INVALID_SOCKET;
    }

    bool SendAll(const char* data, std::size_t size) {
        while (size > 0) {
            const int n = ::send(socket_, data, static_cast<int>(size), 0);
            if (n <= 0) return false;
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }

    // recv may deliver a frame in pieces, so this loops until size bytes are in; 0 means the relay
    // closed the connection. A size of 0 succeeds without calling recv.
    bool ReceiveAll(char* data, std::size_t size) {
        while (size > 0) {
            const int n = ::recv(socket_, data, static_cast<int>(size), 0);
            if (n <= 0) return false;
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }

    bool started_ = false;
    bool ok_ = false;
    SOCKET socket_ = INVALID_SOCKET;
    std::mutex mutex_;
};

class Win32Rig final : public BackendRig {
public:
    bool Ready() const override { return relay_.ok(); }
    platform::Ports& Backend() override { return *services_; }
    platform::Loop& EventLoop() override { return *loop_; }
    platform::Ports& Reconnecting() override { return *services_; }
    bool TakesEverySpeed() const override { return false; }
    // No port of that number in the prefix.
    std::string AbsentName() const override { return R"(\\.\COM200)"; }

    void FarEndSend(const std::string& bytes) override { relay_.Ask('S', bytes); }
    std::string FarEndTake() override { return relay_.Ask('T').value_or(""); }

    // The reply is four bytes of baud rate, low byte first, then one each for byte size, parity
    // and stop bits: 80 25 00 00 is 9600. Any other length, a failed request included, gives a
    // default LineFormat.
    LineFormat Kept() override {
        const std::string f = relay_.Ask('F').value_or("");
        if (f.size() != 7) return {};
        LineFormat kept;
        for (int i = 0; i < 4; ++i) kept.baud |= std::uint32_t{static_cast<unsigned char>(f[i])} << (8 * i);
        kept.byteSize = static_cast<std::uint8_t>(f[4]);
        kept.parity = static_cast<std::uint8_t>(f[5]);
        kept.stopBits = static_cast<std::uint8_t>(f[6]);
        return kept;
    }

    void Unplug() override { relay_.Ask('U'); }
    void PlugBack() override { relay_.Ask('P'); }

    // Tests the condition before the deadline, so a limit of 0 still checks once. Messages are
    // dispatched between checks because this thread's windows get their posted messages and timers
    // only that way.
    bool Await(const std::function<bool()>& done, std::uint32_t limitMs) override {
        const auto deadline = Clock::now() + std::chrono::milliseconds(limitMs);
        for (;;) {
            if (done()) return true;
            if (Clock::now() >= deadline) return false;
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
            Sleep(1);
        }
    }

    // Runs the call on this thread while a watchdog waits three seconds. If the call is still
    // blocked then, the watchdog keeps taking the far end's bytes until it returns, and the result
    // is true.
    bool NeedsTheFarEndToReturn(const std::function<void()>& call) override {
        std::mutex mutex;
        std::condition_variable returnedOrLate;
        bool returned = false, rescued = false;
        std::thread watchdog([&] {
            std::unique_lock lock(mutex);
            if (returnedOrLate.wait_for(lock, std::chrono::seconds(3), [&] { return returned; })) return;
            rescued = true;
            while (!returned) {
                // Released during the request and the sleep so that the calling thread can get in
                // to set returned.
                lock.unlock();
                relay_.Ask('T');
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                lock.lock();
            }
        });
        call();
        {
            std::lock_guard lock(mutex);
            returned = true;
        }
        returnedOrLate.notify_one();
        // The join comes before rescued is read without the lock, and before the locals the thread
        // refers to go away.
        watchdog.join();
        return rescued;
    }

private:
    Relay relay_;
    // Last: closes its devices before the relay goes.
    std::unique_ptr<platform::Loop> loop_ = platform::CreateNativeLoop();
    // Declared after loop_, which it is built on, so it is also destroyed before it.
    std::unique_ptr<platform::Ports> services_ = platform::CreateNativePorts(*loop_, [](const std::string&) {});
};

}  // namespace

std::unique_ptr<BackendRig> MakeWin32Rig() { return std::make_unique<Win32Rig>(); }
