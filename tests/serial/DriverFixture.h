// A driver over the in-memory fake, with COM1 as the scripted device.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/fake/FakeServices.h"
#include "serial/SerialDrv.h"

using Bytes = std::vector<std::uint8_t>;

// Distinct, non-repeating-looking bytes, so a byte delivered twice or out
// of order shows.
inline Bytes Pattern(std::size_t n, std::uint8_t seed = 0) {
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(i * 7 + i / 256 + seed);
    return out;
}

inline Bytes Concat(const std::vector<Bytes>& parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

class DriverTest : public ::testing::Test {
protected:
    // Installed before the driver binds the backend in its constructor.
    platform::FakeServices fake;
    platform::ScopedServices guard{fake};
    platform::FakeDevice& com1 = fake.Com(1);
    std::unique_ptr<TSerialDriver> driver = std::make_unique<TSerialDriver>(nullptr);

    void OpenCom1() {
        driver->SetComPort(pnCOM1);
        ASSERT_TRUE(driver->OpenPort());
        fake.ClearCalls();
    }

    void Queue(const Bytes& bytes) { com1.rx.insert(com1.rx.end(), bytes.begin(), bytes.end()); }

    // One period of the polling timer.
    void Tick() { fake.FireTimers(); }

    // The arguments (or text) of the latest call of that name; empty if none.
    std::vector<std::int64_t> LastArgs(const std::string& name) const {
        const platform::FakeCall* call = LastCall(name);
        return call ? call->args : std::vector<std::int64_t>{};
    }
    std::int64_t LastArg(const std::string& name, std::size_t index) const {
        const std::vector<std::int64_t> args = LastArgs(name);
        return index < args.size() ? args[index] : -1;
    }
    std::string LastText(const std::string& name) const {
        const platform::FakeCall* call = LastCall(name);
        return call ? call->text : std::string("(no call)");
    }

private:
    const platform::FakeCall* LastCall(const std::string& name) const {
        for (auto it = fake.calls.rbegin(); it != fake.calls.rend(); ++it)
            if (it->name == name) return &*it;
        return nullptr;
    }
};
