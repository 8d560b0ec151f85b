/*
 * Lays out a program's --help for CLI11: usage lines, the wrapped description, the options and the
 * footer. make_help calls make_option for each option it shows, and both pass descriptions through
 * Wrap, which splits them at newlines and has each paragraph filled word by word. Widths are
 * counted in bytes, so a character of several bytes uses up more room than it shows.
 */
#include "cli/HelpFormatter.h"

#include <algorithm>
#include <sstream>

namespace cli {
namespace {

std::vector<std::string> Words(std::string_view paragraph) {
    std::vector<std::string> words;
    std::size_t start = 0;
    while (start < paragraph.size()) {
        // Without a further space find gives npos, which min turns into the end of the text.
        // Spaces in a row make no empty words.
        const std::size_t end = std::min(paragraph.find(' ', start), paragraph.size());
        if (end > start) words.emplace_back(paragraph.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

std::string Joined(const std::vector<std::string>& line) {
    std::string text;
    for (const std::string& word : line) text += (text.empty() ? "" : " ") + word;
    return text;
}

// Starts with one empty line, so an empty paragraph still yields one empty text, which Wrap prints
// as a blank line. A word longer than `room` is not cut but overruns its line.
std::vector<std::string> WrapParagraph(std::string_view paragraph, std::size_t room) {
    std::vector<std::vector<std::string>> lines(1);
    for (std::string& word : Words(paragraph)) {
        std::vector<std::string>& line = lines.back();
        if (line.empty() || Joined(line).size() + 1 + word.size() <= room) {
            line.push_back(std::move(word));
            continue;
        }
        // With room 14, "write all as --hex" breaks before "--hex"; "as" is then carried down,
        // giving "write all" and "as --hex". The line above keeps at least one word.
        std::vector<std::string> next{std::move(word)};
        // Carry words down until the new line starts with something else,
        // as long as they fit.
        while (next.front().starts_with("--") && line.size() > 1 &&
               Joined(next).size() + 1 + line.back().size() <= room) {
            next.insert(next.begin(), std::move(line.back()));
            line.pop_back();
        }
        // Last, because growing `lines` may move its elements and leave the reference `line`
        // dangling.
        lines.push_back(std::move(next));
    }
    std::vector<std::string> texts;
    for (const auto& line : lines) texts.push_back(Joined(line));
    return texts;
}

std::string Head(const CLI::Option* option) {
    std::string head;
    for (const std::string& name : option->get_lnames()) head += (head.empty() ? "--" : ", --") + name;
    for (const std::string& name : option->get_snames()) head += (head.empty() ? "-" : ", -") + name;
    std::string placeholder = option->get_option_text();
    // The type name stands in only for an option that takes a value, so a flag shows its names
    // alone.
    if (placeholder.empty() && option->get_items_expected_max() > 0) placeholder = option->get_type_name();
    if (!placeholder.empty()) head += " " + placeholder;
    return head;
}

}  // namespace

std::string Wrap(std::string_view text, std::size_t indent, std::size_t width) {
    if (text.ends_with('\n')) text.remove_suffix(1);
    if (text.empty()) return {};
    // The sizes are unsigned: without the test an indent beyond the width would wrap round to a
    // huge room.
    const std::size_t room = width > indent ? width - indent : 1;
    std::string out;
    for (std::size_t start = 0;;) {
        const std::size_t end = text.find('\n', start);
        const std::string_view paragraph = text.substr(start, end == std::string_view::npos ? end : end - start);
        for (const std::string& line : WrapParagraph(paragraph, room))
            out += (line.empty() ? std::string() : std::string(indent, ' ') + line) + "\n";
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return out;
}

std::string HelpFormatter::make_help(const CLI::App* app, std::string name, CLI::AppFormatMode) const {
    std::ostringstream out;
    for (std::size_t i = 0; i < usage_.size(); ++i)
        out << (i == 0 ? "Usage: " : "       ") << name << " " << usage_[i] << "\n";
    out << Wrap(app->get_description(), 0) << "\n";
    // An option with an empty group is hidden from the help.
    for (const CLI::Option* option : app->get_options())
        if (!option->get_group().empty()) out << make_option(option, false);
    if (!app->get_footer().empty()) {
        out << "\n" << app->get_footer();
        if (!app->get_footer().ends_with('\n')) out << "\n";
    }
    return out.str();
}

std::string HelpFormatter::make_option(const CLI::Option* option, bool) const {
    const std::string head = "  " + Head(option);
    const std::string description = Wrap(option->get_description(), kDescriptionColumn);
    // Must come before the substr below, which throws when it starts past the end of an empty
    // description.
    if (description.empty()) return head + "\n";
    if (head.size() + 2 > kDescriptionColumn) return head + "\n" + description;
    // The first line is already indented to the description column, so the head replaces as many
    // of its leading spaces as it is long. The test above leaves at least two spaces between them.
    return head + description.substr(head.size());
}

}  // namespace cli
