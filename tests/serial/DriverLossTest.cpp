// The open port across the loss and return of its device: what the driver
// tells its owner, and a send that does not wait for a device that is gone.
#include <string>

#include "platform/ReconnectingPorts.h"
#include "tests/serial/DriverFixture.h"

namespace {

// These tests place ReconnectingPorts between the driver and the fake and move the clock by hand,
// so a device goes and comes back between chosen ticks. SetUp opens COM1 with handlers that gather
// data in got and notices in events, and each test compares those with the driver's IsOpen and
// IsLost. A lost port still counts as open until ClosePort is called.
const std::string kCom1 = R"(\\.\COM1)";

class DriverLossTest : public ::testing::Test {
protected:
    void SetUp() override {
        driver->SetComPort(pnCOM1);
        driver->SetOnReceiveData([this](TObject*, const void* data, std::int32_t size) {
            const auto* bytes = static_cast<const std::uint8_t*>(data);
            got.insert(got.end(), bytes, bytes + size);
        });
        driver->SetOnPortLost([this](TObject*) { events += "lost;"; });
        driver->SetOnPortRestored([this](TObject*) { events += "back;"; });
        fake.now = 5000;
        ASSERT_TRUE(driver->OpenPort());
    }

    // The order of these members matters: reconnecting wraps the fake, guard installs it, and the
    // driver binds what is installed when it is built. Destruction runs backwards, so the driver
    // goes before the ports it uses.
    platform::FakeServices fake;
    platform::ReconnectingPorts reconnecting{fake, fake, [](const std::string&) {}};
    platform::ScopedServices guard{reconnecting, fake};
    std::unique_ptr<TSerialDriver> driver = std::make_unique<TSerialDriver>(nullptr);
    Bytes got;
    std::string events;
};

TEST_F(DriverLossTest, TellsTheLossOnceAndTheReturnOnceThenDeliversAgain) {
    fake.Com(1).rx = {'a', 'b'};
    fake.FireTimers();
    EXPECT_EQ(got, (Bytes{'a', 'b'}));

    fake.Unplug(kCom1);
    // The ticks fall 0, 50, 100, 150 and 200 ms after the unplug and the loop leaves the clock at
    // 250. The Advance after the plug makes it 300, and that tick has to find the device.
    for (int tick = 0; tick < 5; ++tick) {  // 200 ms: not yet time to look again
        fake.FireTimers();
        fake.Advance(50);
    }
    EXPECT_EQ(events, "lost;");
    EXPECT_TRUE(driver->IsOpen());
    EXPECT_TRUE(driver->IsLost());
    EXPECT_EQ(fake.deviceLostQueries, 1) << "asked once, not at every tick";

    fake.Plug(kCom1);
    fake.Com(1).rx = {'x'};  // arrived before the reopen: purged
    fake.Advance(50);
    fake.FireTimers();
    EXPECT_EQ(events, "lost;back;");
    EXPECT_FALSE(driver->IsLost());
    fake.Com(1).rx = {'c', 'd'};
    fake.FireTimers();
    EXPECT_EQ(got, (Bytes{'a', 'b', 'c', 'd'}));
}

TEST_F(DriverLossTest, ASendToALostDeviceEndsAtOnceWithWhatWentOut) {
    // The device takes three bytes, then goes away in the middle of a send.
    int writes = 0;
    fake.onCall = [&](const std::string& name) {
        // The count moves only for WriteFile, because && skips the increment for other names. The
        // fourth write finds the device gone, so three bytes are out and the loop stops with sent
        // at 3.
        if (name == "WriteFile" && ++writes == 4) fake.Unplug(kCom1);
    };
    fake.autoAdvance = 1;  // a clock that moves: a spin would run out the 500 ms
    const std::uint32_t start = fake.now;
    const Bytes data = Pattern(10);
    std::int32_t sent = 0;
    for (std::uint8_t byte : data) {
        if (driver->SendData(&byte, 1) != 1) break;
        ++sent;
    }
    EXPECT_EQ(sent, 3);
    EXPECT_EQ(fake.Com(1).tx, (Bytes{data[0], data[1], data[2]}));
    EXPECT_LT(fake.now - start, 20u) << "no spin to the time-out";

    fake.ClearCalls();
    const std::uint32_t before = fake.now;
    std::uint8_t key = 'k';
    EXPECT_EQ(driver->SendData(&key, 1), 0);
    EXPECT_LT(fake.now - before, 5u);
    // Once the loss is known, a send does not even try a write, hence the tighter limit of 5 ms.
    EXPECT_EQ(fake.CountCalls("WriteFile"), 0);
    EXPECT_TRUE(driver->OutFreeSpace() == 0) << "no room on a lost device";
    EXPECT_TRUE(driver->GetLineStatus().Empty());
}

TEST_F(DriverLossTest, ClosingWhileLostFreesThePortForANewOpen) {
    fake.Unplug(kCom1);
    fake.FireTimers();
    ASSERT_TRUE(driver->IsLost());
    driver->ClosePort();
    EXPECT_FALSE(driver->IsOpen());
    EXPECT_FALSE(driver->IsLost());
    EXPECT_FALSE(fake.TimerActive(driver->NotifyWindow(), 1));
    fake.Plug(kCom1);
    EXPECT_TRUE(driver->OpenPort());
    EXPECT_FALSE(driver->IsLost());
}

TEST_F(DriverLossTest, AHandlerMayCloseThePortWhenTold) {
    // This replaces the handler from SetUp, so the close happens inside the very tick that brings
    // the port back, and the rest of that tick must cope with a closed port.
    driver->SetOnPortRestored([this](TObject*) { driver->ClosePort(); });
    fake.Com(1).rx = {'z'};
    fake.Unplug(kCom1);
    fake.FireTimers();
    fake.Plug(kCom1);
    fake.Advance(250);
    fake.Com(1).rx.clear();
    fake.FireTimers();
    EXPECT_FALSE(driver->IsOpen());
    EXPECT_TRUE(got.empty());
}

}  // namespace
