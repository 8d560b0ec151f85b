// Both windows' command line: what each keeps, refuses and says.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "console/WindowOptions.h"

namespace {

using console::OtherArguments;
using console::ParseWindowOptions;
using console::WindowOptions;
using Args = std::vector<std::string>;

TEST(WindowOptionsTest, PortHelpAndVersionEitherWayAndTheOthersKeptOrRefused) {
    // The options the parser knows must read the same in both modes, so the mode can only change
    // what happens to the other arguments.
    for (const OtherArguments others : {OtherArguments::Keep, OtherArguments::Refuse}) {
        const auto parsed = ParseWindowOptions({"--port", "COM3", "--help", "--version"}, others);
        ASSERT_TRUE(std::holds_alternative<WindowOptions>(parsed));
        const auto& options = std::get<WindowOptions>(parsed);
        EXPECT_EQ(options.port, "COM3");
        EXPECT_TRUE(options.help);
        EXPECT_TRUE(options.version);
        EXPECT_EQ(std::get<WindowOptions>(ParseWindowOptions({"--port=tcp://h:7"}, others)).port, "tcp://h:7");
    }
    // Keep passes unknown arguments on in their order, the bare word "offscreen" included, while
    // --port=COM2 is taken out of the rest.
    const auto kept = ParseWindowOptions({"-platform", "offscreen", "--port=COM2"}, OtherArguments::Keep);
    EXPECT_EQ(std::get<WindowOptions>(kept).rest, (Args{"-platform", "offscreen"}));

    struct Case {
        Args args;
        OtherArguments others;
        std::string problem;
    };
    // An empty value after the equals sign counts as missing. With -x before a bare --port, the
    // problem told is that of -x, the earlier one. --portable must not match as --port by its
    // prefix, and --json without --list is refused even under Keep.
    const Case cases[] = {
        {{"--port"}, OtherArguments::Keep, "option '--port' needs a value"},
        {{"--port="}, OtherArguments::Refuse, "option '--port' needs a value"},
        {{"-x", "--port"}, OtherArguments::Refuse, "unknown option '-x'"},
        {{"--port", "COM1", "--portable"}, OtherArguments::Refuse, "unknown option '--portable'"},
        {{"--json"}, OtherArguments::Keep, "option '--json' goes with '--list'"},
    };
    for (const Case& c : cases) {
        const auto parsed = ParseWindowOptions(c.args, c.others);
        // A refusal comes back as the variant's string; stopping here keeps std::get below from
        // throwing when options came back instead.
        ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << c.problem;
        EXPECT_EQ(std::get<std::string>(parsed), c.problem);
    }
}

}  // namespace
