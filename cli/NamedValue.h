// A value the user writes as one of a few names ("programmed",
// "transfer"), for an option whose target is a number or an enum.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cli {

// "a", "a or b", "a, b or c".
std::string Choices(const std::vector<std::string>& names);

// Turns a name into its number for CLI11 to store; anything else is
// refused as "CITED takes a, b or c, not 'VALUE'". `citedAs` is how the
// program's messages name the option ("--until", "option '--reset'").
CLI::Validator NamedValue(std::string citedAs, std::vector<std::string> names,
                          std::function<std::optional<int>(std::string_view)> number);

// The same for an enum, its names listed beside their values.
template <typename Enum>
CLI::Validator OneOf(std::string citedAs, std::vector<std::pair<std::string, Enum>> choices) {
    std::vector<std::string> names;
    for (const auto& choice : choices) names.push_back(choice.first);
    return NamedValue(std::move(citedAs), std::move(names), [choices](std::string_view text) -> std::optional<int> {
        for (const auto& [name, value] : choices)
            if (name == text) return static_cast<int>(value);
        return std::nullopt;
    });
}

}  // namespace cli
