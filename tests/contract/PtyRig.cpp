// The contract's rig over the Linux backend: COM1 mapped to a
// pseudo-terminal through a private device map, the test at its master.
#include <termios.h>

#include <QCoreApplication>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/ReconnectingPorts.h"
#include "platform/linux/CustomSpeed.h"
#include "platform/PortNames.h"
#include "platform/linux/DeviceMap.h"
#include "tests/contract/BackendRig.h"
#include "tests/support/PtyPair.h"

namespace {

using Clock = std::chrono::steady_clock;

// Puts a real pseudo-terminal behind COM1, so the contract tests drive the native ports through
// its slave while the rig plays the far end at its master. Bytes and line settings are sent, taken
// and read back at the master; the device map decides what a COM name opens. Loss is staged by
// closing the master and pointing COM1 at nothing, return by a new pair and a new map entry. Time
// is real here, so waiting means polling while Qt's events are processed.
class PtyRig final : public BackendRig {
public:
    PtyRig() {
        map_.Map(1, pty_->slavePath());
        map_.Map(2, Nowhere());
    }

    bool Ready() const override { return pty_->ok(); }
    platform::Ports& Backend() override { return *services_; }
    platform::Loop& EventLoop() override { return *loop_; }
    // The same object as Backend(): the loss tests count on it to reopen a lost device without a
    // wrapper around it.
    platform::Ports& Reconnecting() override { return *services_; }
    std::string AbsentName() const override { return R"(\\.\COM2)"; }

    void FarEndSend(const std::string& bytes) override { pty_->Write(bytes); }
    std::string FarEndTake() override { return pty_->ReadAvailable(); }

    // Termios requests on a pseudo-terminal's master act on its slave.
    LineFormat Kept() override {
        termios t{};
        if (tcgetattr(pty_->master(), &t) != 0) return {};
        LineFormat kept;
        // Asked for separately because a speed such as 14400 has no termios constant; 0 stands for
        // a speed that could not be read.
        kept.baud = platform::LineSpeed(pty_->master()).value_or(0);
        const tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
        // CSIZE is a field, not a set of flags, so it is masked and compared whole: CS7 matches
        // sizes[2] and gives 7.
        for (std::uint8_t bits = 5; bits <= 8; ++bits)
            if ((t.c_cflag & CSIZE) == sizes[bits - 5]) kept.byteSize = bits;
        if (t.c_cflag & PARENB) {
            if (t.c_cflag & CMSPAR)
                kept.parity = (t.c_cflag & PARODD) ? platform::kMarkParity : platform::kSpaceParity;
            else
                kept.parity = (t.c_cflag & PARODD) ? platform::kOddParity : platform::kEvenParity;
        }
        kept.stopBits = (t.c_cflag & CSTOPB) ? platform::kTwoStopBits : platform::kOneStopBit;
        return kept;
    }

    // The map entry is pointed at nothing rather than removed: without an
    // entry COM1 would fall back to /dev/ttyS0, a real port on many machines.
    void Unplug() override {
        pty_->CloseMaster();
        map_.Map(1, Nowhere());
    }
    void PlugBack() override {
        // The new pair may have another slave path, so COM1 has to be mapped again.
        pty_ = std::make_unique<PtyPair>();
        map_.Map(1, pty_->slavePath());
    }

    bool Await(const std::function<bool()>& done, std::uint32_t limitMs) override {
        const auto deadline = Clock::now() + std::chrono::milliseconds(limitMs);
        for (;;) {
            // Tested before the deadline, so even a limit of 0 tries once.
            if (done()) return true;
            if (Clock::now() >= deadline) return false;
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    bool NeedsTheFarEndToReturn(const std::function<void()>& call) override {
        std::mutex mutex;
        std::condition_variable returnedOrLate;
        bool returned = false, rescued = false;
        // If the call is still running after 3 seconds, the watchdog reads and discards the
        // master's bytes until it returns, so a blocked write fails the test instead of hanging
        // it.
        std::thread watchdog([&] {
            std::unique_lock lock(mutex);
            if (returnedOrLate.wait_for(lock, std::chrono::seconds(3), [&] { return returned; })) return;
            rescued = true;
            while (!returned) {
                // Released while reading, or the caller could not set the flag that ends this
                // loop.
                lock.unlock();
                pty_->ReadAvailable();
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
        watchdog.join();
        // Read without the lock: the join has already ended the only thread that writes it.
        return rescued;
    }

private:
    static std::filesystem::path Nowhere() { return platform::DeviceMapDir() / "no-such-device"; }

    std::unique_ptr<PtyPair> pty_ = std::make_unique<PtyPair>();
    PrivateDeviceMap map_;
    // Last: closes its devices before the pseudo-terminal goes.
    std::unique_ptr<platform::Loop> loop_ = platform::CreateNativeLoop();
    std::unique_ptr<platform::Ports> services_ = platform::CreateNativePorts(*loop_, [](const std::string&) {});
};

}  // namespace

std::unique_ptr<BackendRig> MakePtyRig() { return std::make_unique<PtyRig>(); }
