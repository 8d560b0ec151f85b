// The driver on the real backend, COM1 mapped to a pseudo-terminal: bulk
// data both ways, deliveries nested in a modal dialog, and the far end gone.
#include <random>
#include <thread>
#include <vector>

#include <QDialog>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "serial/SerialDrv.h"
#include "tests/support/ForwardingServices.h"
#include "tests/support/PtyPair.h"

namespace {

// The tests hold the master end of a pseudo-terminal while the driver opens the slave end as COM1.
// Polling needs a running Qt event loop, so the receiving tests wait in qWaitFor, whereas SendData
// blocks its caller and needs a reader on another thread. Random bytes from a fixed seed make a
// lost, doubled or misplaced chunk show in a plain comparison, and are the same in each run.
std::string RandomBytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string out(n, '\0');
    for (auto& c : out) c = static_cast<char>(rng() & 0xFF);
    return out;
}

class DriverPtyTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pty.ok());
        map.Map(1, pty.slavePath());
        // Built only now, with guard already holding the counting services in place, since the
        // constructor binds the backend. The mapping has to exist before a test calls OpenPort.
        driver = std::make_unique<TSerialDriver>(nullptr);
        driver->SetComPort(pnCOM1);
        driver->SetComPortSpeed(br57600);
    }
    void TearDown() override { driver.reset(); }

    PtyPair pty;
    PrivateDeviceMap map;
    CountingServices services{platform::SystemPorts(), platform::SystemLoop()};
    platform::ScopedServices guard{services};
    std::unique_ptr<TSerialDriver> driver;
};

TEST_F(DriverPtyTest, MegabyteFromTheFarEndArrivesCompleteAndInOrder) {
    const std::string sent = RandomBytes(1 << 20, 7);
    std::string got;
    std::int32_t largest = 0;
    driver->SetOnReceiveData([&](TObject*, const void* data, std::int32_t size) {
        got.append(static_cast<const char*>(data), static_cast<std::size_t>(size));
        largest = std::max(largest, size);
    });
    driver->SetComPortPollingDelay(1);  // drain the small pty buffer often
    ASSERT_TRUE(driver->OpenPort());

    std::size_t written = 0;
    const bool done = QTest::qWaitFor(
        [&] {
            // The writer shares its thread with the driver's polling. When the pty takes no more,
            // the loop must stop and return to the event loop, where a tick can drain it; written
            // keeps the place for the next turn.
            while (written < sent.size()) {
                const ssize_t n = ::write(pty.master(), sent.data() + written, std::min<std::size_t>(4096, sent.size() - written));
                if (n <= 0) break;
                written += static_cast<std::size_t>(n);
            }
            return got.size() >= sent.size();
        },
        60000);
    ASSERT_TRUE(done) << got.size() << " of " << sent.size();
    EXPECT_TRUE(got == sent);
    EXPECT_LE(largest, driver->ComPortInBufSize());
}

TEST_F(DriverPtyTest, MegabyteGivenToSendDataArrivesCompleteAtTheFarEnd) {
    ASSERT_TRUE(driver->OpenPort());
    const std::string data = RandomBytes(1 << 20, 11);
    std::string got;  // the reader's until it is joined
    // SendData holds the test's thread until it is done, so the pty has to be emptied from
    // elsewhere, or it would fill up and the send would come back short. The deadline ends the
    // thread even if bytes are missing, so that join returns.
    std::thread reader([&] {
        char buf[8192];
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (got.size() < data.size() && std::chrono::steady_clock::now() < deadline) {
            const ssize_t n = ::read(pty.master(), buf, sizeof buf);
            if (n > 0)
                got.append(buf, static_cast<std::size_t>(n));
            else
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    const std::int32_t result = driver->SendData(data.data(), static_cast<std::int32_t>(data.size()));
    EXPECT_EQ(result, static_cast<std::int32_t>(data.size()));
    reader.join();
    EXPECT_TRUE(got == data) << got.size() << " of " << data.size();
}

TEST_F(DriverPtyTest, DeliveriesGoOnInsideAModalDialogOpenedByTheHandler) {
    int depth = 0, deepest = 0, calls = 0;
    std::string got;
    driver->SetOnReceiveData([&](TObject*, const void* data, std::int32_t size) {
        ++depth;
        ++calls;
        deepest = std::max(deepest, depth);
        got.append(static_cast<const char*>(data), static_cast<std::size_t>(size));
        // Only the outer call opens the dialog; the nested one runs at depth 2 and just appends.
        // The comparison needs "first" to arrive in one piece, which the final count of two calls
        // confirms.
        if (depth == 1 && got == "first") {
            QDialog dialog;
            // The board goes on talking while the dialog is open; close the
            // dialog once that has been delivered, nested inside this call.
            pty.Write("second");
            QTimer check;
            QObject::connect(&check, &QTimer::timeout, [&] {
                if (got == "firstsecond") dialog.accept();
            });
            check.start(5);
            // The dialog is the context object, so this shot is dropped if the dialog is destroyed
            // before it fires.
            QTimer::singleShot(20000, &dialog, &QDialog::reject);  // never hang
            dialog.exec();
        }
        --depth;
    });
    ASSERT_TRUE(driver->OpenPort());
    ASSERT_TRUE(pty.Write("first"));
    // Waiting for depth 0 as well makes sure that the outer call has returned from its dialog.
    ASSERT_TRUE(QTest::qWaitFor([&] { return got == "firstsecond" && depth == 0; }, 20000)) << got;
    EXPECT_EQ(deepest, 2);
    EXPECT_EQ(calls, 2);
}

TEST_F(DriverPtyTest, FarEndGoneWhilePollingNeitherHangsNorSpins) {
    std::string got;
    driver->SetOnReceiveData([&](TObject*, const void* data, std::int32_t size) {
        got.append(static_cast<const char*>(data), static_cast<std::size_t>(size));
    });
    ASSERT_TRUE(driver->OpenPort());
    ASSERT_TRUE(pty.Write("before"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return got == "before"; }, 5000));

    pty.CloseMaster();  // the cable pulled
    // Taken after the close, so that only calls made with the far end gone are counted. The limit
    // of 60 leaves about six calls for each of the ten ticks.
    const long before = services.calls;
    QTest::qWait(500);
    // About ten ticks of a query and nothing more: no error storm, no spin.
    EXPECT_LE(services.calls - before, 60);
    EXPECT_EQ(got, "before");
    EXPECT_TRUE(driver->IsOpen());
    driver->ClosePort();
}

TEST_F(DriverPtyTest, FarEndGoneWhileSendingReturnsShort) {
    ASSERT_TRUE(driver->OpenPort());
    pty.CloseMaster();
    const std::string data(100000, 'x');
    driver->SetOutputTimeout(100);
    const std::int32_t sent = driver->SendData(data.data(), static_cast<std::int32_t>(data.size()));
    EXPECT_LT(sent, static_cast<std::int32_t>(data.size()));
    // A failed send still reports a count of bytes, possibly 0, and not a negative error code.
    EXPECT_GE(sent, 0);
}

}  // namespace
