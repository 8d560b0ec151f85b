// --help in the house layout, written from the declarations:
//
//   Usage: PROGRAM [OPTION]...
//   The app's description.
//
//     --name PLACEHOLDER    the option's description, wrapped at column 80
//
//   The app's footer, as it is.
//
// An option's head starts its line and its description stays two blanks
// or more away, the way the bash completion and the manual page test read
// it. A PLACEHOLDER is the option's option_text ("COMn|PATH|URL|auto").
#pragma once

#include <CLI/CLI.hpp>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

inline constexpr std::size_t kHelpWidth = 80;
inline constexpr std::size_t kDescriptionColumn = 24;

class HelpFormatter : public CLI::Formatter {
public:
    explicit HelpFormatter(std::vector<std::string> usage) : usage_(std::move(usage)) {}

    std::string make_help(const CLI::App* app, std::string name, CLI::AppFormatMode mode) const override;
    std::string make_option(const CLI::Option* option, bool positional) const override;

private:
    std::vector<std::string> usage_;
};

// `text`'s words in lines of at most `width` columns, each after `indent`
// blanks; a line break in `text` is kept. A line does not start with "--",
// which would read as an option's head, unless the words before it cannot
// go down with it.
std::string Wrap(std::string_view text, std::size_t indent, std::size_t width = kHelpWidth);

}  // namespace cli
