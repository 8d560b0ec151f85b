// --reset over the in-memory fake: the chosen line goes low once the port is
// open and armed, and back up 100 ms later, the other line staying up,
// through the driver's settings calls alone; nothing is sent.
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
    // The DTR and RTS controls asked for by each SetCommState, in order.
    std::vector<std::pair<bool, bool>> lines;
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

    flash::FlashOptions options;
    options.image = path;
    options.reset = GetParam().line;
    options.timeout = std::chrono::seconds(1);
    std::ostringstream out, err;
    flash::FlashRun run(options, false, out, err);
    EXPECT_EQ(run.Run(), flash::kTimedOut) << err.str();
    ::unlink(path);

    std::vector<std::pair<bool, bool>> asked;
    for (const platform::FakeCall& call : fake.calls) {
        if (call.name != "SetCommState") continue;
        const auto flags = static_cast<std::uint32_t>(call.args.at(2));
        asked.emplace_back((flags & platform::kDcbDtrControlMask) == platform::kDcbDtrControlEnable,
                           (flags & platform::kDcbRtsControlMask) == platform::kDcbRtsControlEnable);
        EXPECT_EQ(call.args.at(1), 57600) << "the line settings stay as they are";
    }
    EXPECT_EQ(asked, GetParam().lines);
    EXPECT_TRUE(fake.Com(1).tx.empty()) << "nothing sent";
}

const ResetCase kResetCases[] = {
    {"None", flash::ResetLine::None, {{true, true}}},
    {"Dtr", flash::ResetLine::Dtr, {{true, true}, {false, true}, {true, true}}},
    {"Rts", flash::ResetLine::Rts, {{true, true}, {true, false}, {true, true}}},
};

INSTANTIATE_TEST_SUITE_P(Lines, ResetPulse, ::testing::ValuesIn(kResetCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
