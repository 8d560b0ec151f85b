// --reset over the in-memory fake: the chosen line goes low once the port is
// open and armed, and back up 100 ms later, each a line function of its
// own; the line settings are not sent again and nothing is written.
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include <gtest/gtest.h>

#include "flash/FlashRun.h"
#include "platform/fake/FakeServices.h"

namespace {

struct ResetCase {
    const char* name;
    flash::ResetLine line;
    // The line functions asked for, in order.
    std::vector<std::int64_t> functions;
    // A port without modem lines refuses the pulse: the user is told.
    bool modemLines = true;
};

void PrintTo(const ResetCase& c, std::ostream* out) { *out << c.name; }

class ResetPulse : public ::testing::TestWithParam<ResetCase> {};

TEST_P(ResetPulse, LowersTheChosenLineOnceThenRaisesIt) {
    platform::FakeServices fake;
    platform::ScopedServices guard(fake);
    // A one-record image in a scratch file.
    char path[] = "/tmp/orba-flash-reset-XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "S1AB\r\n", 6), 6);
    ::close(fd);

    fake.Com(1).noModemLines = !GetParam().modemLines;
    std::vector<std::uint32_t> pulseTimes;
    fake.onCall = [&](const std::string& name) {
        if (name == "EscapeCommFunction") pulseTimes.push_back(fake.now);
    };

    flash::FlashOptions options;
    options.image = path;
    options.reset = GetParam().line;
    options.timeout = std::chrono::seconds(1);
    std::ostringstream out, err;
    flash::FlashRun run(options, false, out, false, err);
    EXPECT_EQ(run.Run(), flash::kTimedOut) << err.str();
    ::unlink(path);

    // The open's settings alone, DTR and RTS raised.
    ASSERT_EQ(fake.CountCalls("SetCommState"), 1);
    for (const platform::FakeCall& call : fake.calls) {
        if (call.name != "SetCommState") continue;
        const auto flags = static_cast<std::uint32_t>(call.args.at(2));
        EXPECT_EQ(flags & platform::kDcbDtrControlMask, platform::kDcbDtrControlEnable);
        EXPECT_EQ(flags & platform::kDcbRtsControlMask, platform::kDcbRtsControlEnable);
    }
    std::vector<std::int64_t> asked;
    for (const platform::FakeCall& call : fake.calls)
        if (call.name == "EscapeCommFunction") asked.push_back(call.args.at(1));
    EXPECT_EQ(asked, GetParam().functions);
    if (pulseTimes.size() == 2) {
        EXPECT_EQ(pulseTimes[1] - pulseTimes[0], 100u) << "the line is low for 100 ms";
    }
    EXPECT_TRUE(fake.Com(1).tx.empty()) << "nothing sent";
    EXPECT_EQ(err.str().find("no reset through DTR: the device has no modem lines; reset the board by hand") !=
                  std::string::npos,
              !GetParam().modemLines)
        << err.str();
}

const ResetCase kResetCases[] = {
    {"None", flash::ResetLine::None, {}},
    {"Dtr", flash::ResetLine::Dtr, {platform::kClrDtr, platform::kSetDtr}},
    {"Rts", flash::ResetLine::Rts, {platform::kClrRts, platform::kSetRts}},
    {"DtrWithoutModemLines", flash::ResetLine::Dtr, {platform::kClrDtr}, false},
};

INSTANTIATE_TEST_SUITE_P(Lines, ResetPulse, ::testing::ValuesIn(kResetCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
