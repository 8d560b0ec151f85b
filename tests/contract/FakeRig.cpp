// The contract's rig over the in-memory fake: COM1 scripted like a
// pseudo-terminal, the clock moved by hand.
#include <string>

#include "platform/ReconnectingPorts.h"
#include "platform/fake/FakeServices.h"
#include "tests/contract/BackendRig.h"

namespace {

class FakeRig final : public BackendRig {
public:
    FakeRig() {
        ConfigureCom1();
        fake_.Com(2).exists = false;
    }

    bool Ready() const override { return true; }
    platform::Ports& Backend() override { return fake_; }
    platform::Loop& EventLoop() override { return fake_; }
    platform::Ports& Reconnecting() override { return reconnecting_; }
    std::string AbsentName() const override { return R"(\\.\COM2)"; }

    void FarEndSend(const std::string& bytes) override {
        platform::FakeDevice& com1 = fake_.Com(1);
        com1.rx.insert(com1.rx.end(), bytes.begin(), bytes.end());
    }

    std::string FarEndTake() override {
        platform::FakeDevice& com1 = fake_.Com(1);
        const auto from = com1.tx.begin() + static_cast<std::ptrdiff_t>(com1.farEndRead);
        std::string taken(from, com1.tx.end());
        com1.farEndRead = com1.tx.size();
        return taken;
    }

    LineFormat Kept() override {
        const platform::DeviceControlBlock& dcb = fake_.Com(1).dcb;
        return {dcb.BaudRate, dcb.ByteSize, dcb.Parity, dcb.StopBits};
    }

    void Unplug() override { fake_.Unplug(kCom1); }
    void PlugBack() override {
        fake_.Plug(kCom1);
        ConfigureCom1();
    }

    bool Await(const std::function<bool()>& done, std::uint32_t limitMs) override {
        for (std::uint32_t waited = 0;; ++waited) {
            if (done()) return true;
            if (waited >= limitMs) return false;
            fake_.RunClock(1);
        }
    }

    // Nothing in the fake can wait for the far end.
    bool NeedsTheFarEndToReturn(const std::function<void()>& call) override {
        call();
        return false;
    }

private:
    // A pseudo-terminal's character format and missing modem lines, and
    // room for about as much as one holds for its far end.
    void ConfigureCom1() {
        platform::FakeDevice& com1 = fake_.Com(1);
        com1.keepsOnly8BitsNoParity = true;
        com1.noModemLines = true;
        com1.capacity = 4096;
    }

    platform::FakeServices fake_;
    platform::ReconnectingPorts reconnecting_{fake_, fake_, [](const std::string&) {}};
};

}  // namespace

std::unique_ptr<BackendRig> MakeFakeRig() { return std::make_unique<FakeRig>(); }
