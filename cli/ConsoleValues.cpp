/*
 * Makes the CLI11 validators that check a reset line or a time limit as typed and leave a form
 * CLI11 can convert to the option's target. The parsing itself is left to the console's functions.
 */
#include "cli/ConsoleValues.h"

#include "cli/NamedValue.h"
#include "cli/Refusal.h"
#include "console/Prologue.h"
#include "console/ResetLine.h"

namespace cli {

CLI::Validator ResetLineValue(std::string citedAs, NoneLine none) {
    std::vector<std::string> names{"dtr", "rts"};
    // The lambda below tests `none` as well; change both together, or the list would offer a word
    // that is then turned down.
    if (none == NoneLine::Allowed) names.insert(names.begin(), "none");
    return NamedValue(std::move(citedAs), std::move(names), [none](std::string_view text) -> std::optional<int> {
        if (none == NoneLine::Allowed && text == "none") return static_cast<int>(console::ResetLine::None);
        if (const auto line = console::ParseResetLine(text)) return static_cast<int>(*line);
        return std::nullopt;
    });
}

CLI::Validator SecondsValue(std::string citedAs) {
    return CLI::Validator(
        [citedAs = std::move(citedAs)](std::string& value) {
            const auto seconds = console::ParseTimeoutSeconds(value);
            // Thrown rather than returned, because cli::Parse catches a Refusal by itself and
            // passes its wording on unchanged.
            if (!seconds)
                throw Refusal(citedAs + " takes whole seconds from " + console::TimeoutRange() + ", not '" + value +
                              "'");
            // Written anew, so that CLI11 reads it as it stands.
            value = std::to_string(seconds->count());
            return std::string();
        },
        "");
}

}  // namespace cli
