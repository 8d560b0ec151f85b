// --help's house layout: the bash completion and the manual page test read
// an option's head at the start of an indented line, its placeholder after
// one blank and its description two blanks or more away.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "cli/CommandLine.h"
#include "cli/HelpFormatter.h"

namespace {

TEST(HelpFormatter, LaysOutUsageOptionsAndFooter) {
    CLI::App app("Does one thing to a board, and only when it is asked to, over the port that --port names.", "prog");
    cli::HouseStyle(app, {"[OPTION]...", "--list [--json]"});
    std::string text;
    bool flag = false, help = false, version = false;
    app.add_option("--port", text, "the port")->option_text("COMn|PATH|URL|auto");
    app.add_option("--timeout", text, "give up after this long, counted from the start, never more than a day")
        ->option_text("SECONDS");
    app.add_flag("--list", flag, "list the ports\nand exit");
    app.add_flag("--hidden", flag, "not shown")->group("");
    cli::AddHelpAndVersion(app, help, version, true);
    app.footer("Exit status:\n  0    done\n");
    EXPECT_EQ(app.help(),
              "Usage: prog [OPTION]...\n"
              "       prog --list [--json]\n"
              // "--port" would have started the line: "that" goes down with it.
              "Does one thing to a board, and only when it is asked to, over the port\n"
              "that --port names.\n"
              "\n"
              "  --port COMn|PATH|URL|auto\n"
              "                        the port\n"
              "  --timeout SECONDS     give up after this long, counted from the start, never\n"
              "                        more than a day\n"
              "  --list                list the ports\n"
              "                        and exit\n"
              "  --help, -h            show this help and exit\n"
              "  --version             show the version and exit\n"
              "\n"
              "Exit status:\n"
              "  0    done\n");
}

TEST(HelpFormatter, WrapsWithoutStartingALineWithAnOption) {
    const struct {
        const char* text;
        std::size_t indent, width;
        const char* wrapped;
    } cases[] = {
        {"one two three", 0, 80, "one two three\n"},
        {"one two three", 2, 8, "  one\n  two\n  three\n"},
        {"aaaa bbbb --cc", 0, 10, "aaaa\nbbbb --cc\n"},  // --cc would start the second line
        {"aa bb --cc --dd", 0, 10, "aa bb\n--cc --dd\n"},  // carrying "bb" too would pass the width
        {"first\n\nthird\n", 4, 80, "    first\n\n    third\n"},
        {"unbreakable-word-longer-than-the-line x", 0, 10, "unbreakable-word-longer-than-the-line\nx\n"},
        {"", 4, 80, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(cli::Wrap(c.text, c.indent, c.width), c.wrapped);
    }
}

}  // namespace
