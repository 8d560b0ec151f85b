// How every program cuts its arguments and words what it refuses, on a
// small app with one option of each kind the programs declare.
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/CommandLine.h"
#include "cli/Refusal.h"
#include "cli/Refuse.h"

namespace {

// Declares options of several kinds on a throwaway CLI11 app, parses argument lists through
// cli::Parse and checks either the exact refusal text or the stored values. The fields here are
// the targets the options write to, so a Given must outlive the parse, and a fresh one is used for
// a new list so that no earlier value remains. An accepted list is reported as an empty string,
// which lets accepted and refused lists be compared the same way. The last test checks how a
// refusal is printed and which status it returns.
struct Given {
    bool hex = false;
    std::string log;
    std::string json = "(none)";  // "": --json without a FILE
    std::optional<std::string> ports;
    std::vector<std::string> port;
    std::string checked;
    bool help = false, version = false;
};

// Parses `args` into `given`: the problem, or "" when accepted.
std::string Parse(const std::vector<std::string>& args, Given& given) {
    CLI::App app("An app to parse with.", "prog");
    cli::HouseStyle(app);
    app.add_flag("--hex", given.hex, "a flag");
    app.add_option("--log", given.log, "a value")->option_text("FILE");
    app.add_option("--json", given.json, "a value that may be left out")->option_text("FILE")->expected(0, 1);
    // Throw makes a repeat an error even when the value is the same: --ports=a given twice is
    // refused, while --log a --log=b keeps b.
    app.add_option("--ports", given.ports, "a value given once")
        ->option_text("FILE")
        ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
    // Takes one value each time it is given: in --port a b the option takes a, and b is left over
    // as an unexpected argument. TakeAll keeps the values of repeats in order, so --port x
    // --port=y gives x, y.
    app.add_option("--port", given.port, "a value each time")
        ->option_text("PORT")
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_option("--checked", given.checked, "a value with a rule")
        ->option_text("WORD")
        ->check(CLI::Validator(
            [](std::string& value) {
                // The exception carries the full wording, so the problem comes back exactly as
                // written here. The empty string returned below is how a CLI11 validator accepts a
                // value.
                if (value != "good") throw cli::Refusal("--checked takes good, not '" + value + "'");
                return std::string();
            },
            ""));
    cli::AddHelpAndVersion(app, given.help, given.version, true);
    return cli::Parse(app, args).value_or("");
}

TEST(CommandLine, RefusesInTheHouseWords) {
    const struct {
        std::vector<std::string> args;
        std::string problem;
    } cases[] = {
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"--bogus=1"}, "unknown option '--bogus=1'"},
        {{"-x"}, "unknown option '-x'"},
        {{"file"}, "unexpected argument 'file'"},
        {{"--hex", "file"}, "unexpected argument 'file'"},
        // A flag's "=VALUE" would mean yes or no to CLI11: a typing error here.
        {{"--hex=1"}, "unknown option '--hex=1'"},
        {{"--hex=no"}, "unknown option '--hex=no'"},
        {{"--log"}, "option '--log' needs a value"},
        {{"--log="}, "option '--log' needs a value"},
        {{"--log", ""}, "option '--log' needs a value"},
        {{"--log=", "file"}, "option '--log' needs a value"},
        {{"--json", ""}, "option '--json' needs a value"},
        {{"--ports", "a", "--ports", "b"}, "option '--ports' is given twice"},
        {{"--ports=a", "--hex", "--ports=a"}, "option '--ports' is given twice"},
        {{"--port", "a", "b"}, "unexpected argument 'b'"},
        {{"--checked", "bad"}, "--checked takes good, not 'bad'"},
        {{"--checked=good", "--checked", "bad"}, "--checked takes good, not 'bad'"},
        // "--" ends the options: what follows is an argument, whatever it looks like.
        {{"--", "file"}, "unexpected argument 'file'"},
        {{"--", "--hex"}, "unexpected argument '--hex'"},
        {{"--json", "--", "--hex"}, "unexpected argument '--hex'"},
        // The first problem in the order given.
        {{"--hex=1", "--bogus"}, "unknown option '--hex=1'"},
        {{"--bogus", "--log"}, "unknown option '--bogus'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front());
        Given given;
        EXPECT_EQ(Parse(c.args, given), c.problem);
    }
}

TEST(CommandLine, TakesWhatIsDeclared) {
    Given given;
    const std::vector<std::string> args = {"--log",    "a",      "--log=b", "--hex", "--port", "x",
                                           "--port=y", "--json", "--ports", "p",     "-h"};
    ASSERT_EQ(Parse(args, given), "");
    EXPECT_EQ(given.log, "b") << "the last one given counts";
    EXPECT_TRUE(given.hex);
    EXPECT_EQ(given.port, (std::vector<std::string>{"x", "y"}));
    // The field began as "(none)", so an empty string shows that --json was seen and stored no
    // value; the --ports after it was not taken for its FILE.
    EXPECT_EQ(given.json, "") << "--json without a FILE";
    EXPECT_EQ(given.ports, "p");
    EXPECT_TRUE(given.help);

    // A value is taken as it stands, even one that looks like an option.
    Given dashes;
    // --log must have a value and so takes --hex, which leaves the flag unset. --json can do
    // without one, so the --version after it is read as an option.
    ASSERT_EQ(Parse({"--log", "--hex", "--json", "--version"}, dashes), "");
    EXPECT_EQ(dashes.log, "--hex");
    EXPECT_FALSE(dashes.hex);
    EXPECT_EQ(dashes.json, "") << "an optional value is never an option";
    EXPECT_TRUE(dashes.version);

    Given ended;
    // A closing "--" with nothing after it leaves no argument to refuse, and the flag before it
    // still counts.
    EXPECT_EQ(Parse({"--hex", "--"}, ended), "");
    EXPECT_TRUE(ended.hex);
}

TEST(CommandLine, ARefusalNamesTheProgramAndItsHelp) {
    std::ostringstream err;
    // Refuse hands back the status it was given, here 2, so a main can return its result directly.
    EXPECT_EQ(cli::Refuse("prog", "unknown option '--x'", 2, err), 2);
    EXPECT_EQ(err.str(), "prog: unknown option '--x'\nTry 'prog --help' for more information.\n");
}

}  // namespace
