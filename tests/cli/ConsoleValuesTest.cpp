// The console's values as options: the console's rule decides, and what
// CLI11 stores is what the rule read (CLI11 alone would read "010" as
// octal and "0x10" as hex).
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "cli/CommandLine.h"
#include "cli/ConsoleValues.h"
#include "cli/NamedValue.h"
#include "console/ResetLine.h"

namespace {

using console::ResetLine;

// Checks that reset lines and timeouts given as options obey the console's rules. Parse attaches a
// transform to both options, which either refuses the text or passes on the value to store; the
// tables then compare the wording and the stored result. The NoneLine argument decides whether
// none counts as a choice, and the refusal lists the choices to match.
struct Given {
    ResetLine reset = ResetLine::None;
    std::optional<std::chrono::seconds> timeout;
};

std::string Parse(const std::vector<std::string>& args, Given& given, cli::NoneLine none) {
    CLI::App app("", "prog");
    cli::HouseStyle(app);
    // A transform runs on the text before CLI11 converts it, so a bare 1 is refused here instead
    // of being stored as the enum's number.
    app.add_option("--reset", given.reset)->transform(cli::ResetLineValue("--reset", none));
    // The second template argument makes CLI11 convert the text to long long first and build the
    // seconds from that number.
    app.add_option<std::optional<std::chrono::seconds>, long long>("--timeout", given.timeout)
        ->transform(cli::SecondsValue("option '--timeout'"));
    return cli::Parse(app, args).value_or("");
}

TEST(ConsoleValues, TheResetLineAsTheConsoleNamesIt) {
    const struct {
        std::vector<std::string> args;
        cli::NoneLine none;
        std::string problem;
        ResetLine line = ResetLine::None;
    } cases[] = {
        {{"--reset", "dtr"}, cli::NoneLine::Refused, "", ResetLine::Dtr},
        {{"--reset=rts"}, cli::NoneLine::Refused, "", ResetLine::Rts},
        {{"--reset", "none"}, cli::NoneLine::Refused, "--reset takes dtr or rts, not 'none'"},
        {{"--reset", "rts", "--reset", "none"}, cli::NoneLine::Allowed, "", ResetLine::None},
        {{"--reset", "DTR"}, cli::NoneLine::Allowed, "--reset takes none, dtr or rts, not 'DTR'"},
        {{"--reset", "1"}, cli::NoneLine::Allowed, "--reset takes none, dtr or rts, not '1'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        // Starts at Dtr and not at the default None, so the accepted row that ends in none proves
        // that the value was written.
        Given given{ResetLine::Dtr, std::nullopt};
        EXPECT_EQ(Parse(c.args, given, c.none), c.problem);
        if (c.problem.empty()) {
            EXPECT_EQ(given.reset, c.line);
        }
    }
}

TEST(ConsoleValues, SecondsFromOneToADay) {
    const struct {
        std::string value;
        long long seconds;  // 0: refused
    } cases[] = {
        {"1", 1}, {"86400", 86400}, {"010", 10}, {"0", 0}, {"86401", 0}, {"-5", 0},
        {"12s", 0}, {"0x10", 0}, {" 5", 0}, {"99999999999999999999", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        Given given;
        const std::string problem = Parse({"--timeout", c.value}, given, cli::NoneLine::Refused);
        // Zero can mark a refusal because the accepted range begins at 1; the rows 86400 and 86401
        // sit on either side of its upper end.
        if (c.seconds == 0) {
            EXPECT_EQ(problem, "option '--timeout' takes whole seconds from 1 to 86400, not '" + c.value + "'");
            EXPECT_FALSE(given.timeout);
        } else {
            EXPECT_EQ(problem, "");
            EXPECT_EQ(given.timeout, std::chrono::seconds(c.seconds));
        }
    }
}

TEST(ConsoleValues, ChoicesAreListedAsASentence) {
    EXPECT_EQ(cli::Choices({"dtr"}), "dtr");
    EXPECT_EQ(cli::Choices({"dtr", "rts"}), "dtr or rts");
    EXPECT_EQ(cli::Choices({"none", "dtr", "rts"}), "none, dtr or rts");
}

}  // namespace
