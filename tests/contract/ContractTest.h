// The behaviours the driver relies on, written once and run against every
// backend: a test suite derives from ContractTest and is instantiated with
// ORBA_FOR_EVERY_BACKEND.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

#include "tests/contract/BackendRig.h"

struct Backend {
    const char* name;
    std::unique_ptr<BackendRig> (*make)();
    friend void PrintTo(const Backend& backend, std::ostream* os) { *os << backend.name; }
};

#ifdef _WIN32
inline const Backend kBackends[] = {{"Fake", MakeFakeRig}, {"Win32Com", MakeWin32Rig}};
#else
inline const Backend kBackends[] = {{"Fake", MakeFakeRig}, {"LinuxPty", MakePtyRig}};
#endif

#define ORBA_FOR_EVERY_BACKEND(Suite)                                   \
    INSTANTIATE_TEST_SUITE_P(Backends, Suite, ::testing::ValuesIn(kBackends), \
                             [](const auto& info) { return std::string(info.param.name); })

// Long enough for anything that crosses the kernel; never reached when the
// backend behaves.
constexpr std::uint32_t kPatienceMs = 5000;

inline platform::DeviceControlBlock LineBlock(std::uint32_t baud, std::uint8_t bits, std::uint8_t parity,
                                              std::uint8_t stop = platform::kOneStopBit) {
    platform::DeviceControlBlock dcb;
    dcb.DCBlength = platform::kDcbLength;
    dcb.BaudRate = baud;
    dcb.Flags = platform::kDcbBinary | platform::kDcbDtrControlEnable | platform::kDcbRtsControlEnable;
    dcb.XonLim = dcb.XoffLim = 512;
    dcb.ByteSize = bits;
    dcb.Parity = parity;
    dcb.StopBits = stop;
    dcb.XonChar = 17;
    dcb.XoffChar = 19;
    return dcb;
}

// The settings and time-outs the driver gives COM1.
inline const platform::DeviceControlBlock kDriverBlock = LineBlock(57600, 8, platform::kNoParity);
constexpr platform::CommTimeouts kDriverTimeouts{1, 0, 1, 0, 1};

// Distinct bytes, so a byte lost, doubled or out of order shows.
inline std::string Pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return bytes;
}

class ContractTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        rig = GetParam().make();
        ASSERT_TRUE(rig->Ready());
    }

    // Opens COM1 and sets it up as the driver does.
    platform::Handle OpenAsTheDriver(platform::Ports& s) {
        const platform::Handle h = s.CreateFile(BackendRig::kCom1);
        EXPECT_GT(h, 0) << s.LastOpenFailure().text;
        EXPECT_TRUE(s.SetCommState(h, kDriverBlock));
        EXPECT_TRUE(s.SetCommTimeouts(h, kDriverTimeouts));
        return h;
    }

    // The input queue's count; UINT32_MAX when the query fails.
    static std::uint32_t InQueue(platform::Ports& s, platform::Handle h) {
        platform::CommStatus status;
        return s.ClearCommError(h, nullptr, &status) ? status.cbInQue : UINT32_MAX;
    }

    bool AwaitInQueue(platform::Ports& s, platform::Handle h, std::uint32_t count) {
        return rig->Await([&] { return InQueue(s, h) == count; }, kPatienceMs);
    }

    // What the far end receives, waiting until `count` bytes came.
    std::string AwaitAtFarEnd(std::size_t count) {
        std::string got;
        rig->Await(
            [&] {
                got += rig->FarEndTake();
                return got.size() >= count;
            },
            kPatienceMs);
        return got;
    }

    std::string Read(platform::Ports& s, platform::Handle h, std::uint32_t count) {
        std::string buffer(count, '\0');
        std::uint32_t read = 0;
        EXPECT_TRUE(s.ReadFile(h, buffer.data(), count, &read));
        return buffer.substr(0, read);
    }

    std::unique_ptr<BackendRig> rig;
};
