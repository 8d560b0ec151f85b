// A pseudo-terminal mapped as COM1 through a private device map, with a
// fresh real backend: the far end (the master) is the test's.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/Services.h"
#include "tests/support/PtyPair.h"
#include "tests/support/WaitUntil.h"

using testsupport::WaitUntil;

constexpr const char* kCom1 = R"(\\.\COM1)";

// The line settings and time-outs that the driver uses for this system.
inline platform::DeviceControlBlock DriverDcb() {
    platform::DeviceControlBlock dcb;
    dcb.DCBlength = platform::kDcbLength;
    dcb.BaudRate = 57600;
    dcb.Flags = platform::kDcbBinary | platform::kDcbDtrControlEnable | platform::kDcbRtsControlEnable;
    dcb.XonLim = dcb.XoffLim = 512;
    dcb.ByteSize = 8;
    dcb.XonChar = 17;
    dcb.XoffChar = 19;
    return dcb;
}

constexpr platform::CommTimeouts kDriverTimeouts{1, 0, 1, 0, 1};

class PtyDeviceTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pty_.ok());
        map_.Map(1, pty_.slavePath());
    }

    // Opens COM1 and configures it as the driver does.
    platform::Handle OpenConfigured() {
        const platform::Handle h = services_->CreateFile(kCom1);
        EXPECT_GT(h, 0);
        EXPECT_TRUE(services_->SetCommState(h, DriverDcb()));
        EXPECT_TRUE(services_->SetCommTimeouts(h, kDriverTimeouts));
        return h;
    }

    std::uint32_t InQueue(platform::Handle h) {
        platform::CommStatus status;
        return services_->ClearCommError(h, nullptr, &status) ? status.cbInQue : 0;
    }

    // What the far end receives, waiting until at least `count` bytes came.
    std::string ReceiveAtFarEnd(std::size_t count) {
        std::string got;
        WaitUntil([&] {
            got += pty_.ReadAvailable();
            return got.size() >= count;
        });
        return got;
    }

    PtyPair pty_;
    PrivateDeviceMap map_;
    std::unique_ptr<platform::Loop> loop_ = platform::CreateNativeLoop();
    std::unique_ptr<platform::Ports> services_ =
        platform::CreateNativePorts(*loop_, platform::StandardErrorReporter("orba-monitor"));
};
