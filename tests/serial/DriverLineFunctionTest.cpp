// DTR, RTS and break through the driver: each line function is one port
// call with its own value and nothing else; what cannot be done fails with
// its reason.
#include <functional>
#include <string>

#include "tests/serial/DriverFixture.h"

// Both tests send one request through EscapeCommFunction and read two results: the bool it returns
// and the text LineFunctionFailure gives for it afterwards. The first wants a single recorded call
// and an empty text; the second walks a table whose setup closures each bring about one state. A
// device without modem lines refuses RTS but still takes a break.
TEST_F(DriverTest, EachLineFunctionIsOneCallAndNothingElse) {
    OpenCom1();
    const platform::Handle h = driver->ComHandle();
    for (const std::uint32_t function : {platform::kClrDtr, platform::kSetDtr, platform::kClrRts, platform::kSetRts,
                                         platform::kSetBreak, platform::kClrBreak}) {
        SCOPED_TRACE(function);
        fake.ClearCalls();
        EXPECT_TRUE(driver->EscapeCommFunction(function));
        ASSERT_EQ(fake.CallNames(), std::vector<std::string>{"EscapeCommFunction"});
        EXPECT_EQ(fake.calls[0].args, (std::vector<std::int64_t>{h, function}));
        EXPECT_EQ(driver->LineFunctionFailure(), "");
    }
}

TEST_F(DriverTest, ALineFunctionThatCannotBeDoneFailsWithItsReason) {
    struct Case {
        const char* what;
        std::function<void()> setup;
        std::uint32_t function;
        bool done;
        std::string reason;
    };
    // An empty reason is no proof of success: the last row asks for 7, which is no line function,
    // and gets false with no text.
    const Case cases[] = {
        {"the port is closed", [] {}, platform::kClrDtr, false, "the port is not open"},
        {"no modem lines", [this] { com1.noModemLines = true; OpenCom1(); }, platform::kClrRts, false,
         "the device has no modem lines"},
        {"a break without modem lines", [this] { com1.noModemLines = true; OpenCom1(); },
         platform::kSetBreak, true, ""},
        {"the device has gone", [this] { OpenCom1(); fake.Unplug("\\\\.\\COM1"); }, platform::kSetDtr,
         false, "the device has gone"},
        {"no line function", [this] { OpenCom1(); }, 7, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The old driver goes before the device is put back and its flag cleared, as an earlier
        // row may have changed both. All of this must precede setup, which sets its own state and
        // then opens the port.
        driver.reset();
        fake.Plug("\\\\.\\COM1");
        com1.noModemLines = false;
        driver = std::make_unique<TSerialDriver>(nullptr);
        c.setup();
        EXPECT_EQ(driver->EscapeCommFunction(c.function), c.done);
        EXPECT_EQ(driver->LineFunctionFailure(), c.reason);
        EXPECT_EQ(fake.CountCalls("SetCommState"), 0) << "nothing else is asked of the port";
    }
}
