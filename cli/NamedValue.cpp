/*
 * Looks a typed name up through the caller's function and rewrites it in place as decimal digits,
 * which CLI11 then converts like a typed number.
 */
#include "cli/NamedValue.h"

#include "cli/Refusal.h"

namespace cli {

std::string Choices(const std::vector<std::string>& names) {
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // With three names, i = 1 adds ", " and i = 2, where i + 1 == 3, adds " or ".
        if (i > 0) text += i + 1 == names.size() ? " or " : ", ";
        text += names[i];
    }
    return text;
}

CLI::Validator NamedValue(std::string citedAs, std::vector<std::string> names,
                          std::function<std::optional<int>(std::string_view)> number) {
    // An empty description: --help shows the option's own placeholder.
    return CLI::Validator(
        [citedAs = std::move(citedAs), names = std::move(names), number = std::move(number)](std::string& value) {
            const std::optional<int> found = number(value);
            if (!found) throw Refusal(citedAs + " takes " + Choices(names) + ", not '" + value + "'");
            value = std::to_string(*found);
            // To CLI11 an empty string means the value passed.
            return std::string();
        },
        "");
}

}  // namespace cli
