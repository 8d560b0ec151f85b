/*
 * Builds a CLI11 validator that also rewrites its input, so the option's conversion sees plain
 * decimal digits. A bad value leaves by exception.
 */
#include "tools/common/NumberOption.h"

#include "cli/Refusal.h"
#include "tools/common/NumberArg.h"

namespace tools {

CLI::Validator NumberValue(std::string option, std::uint64_t min, std::uint64_t max, bool allowSizeSuffix) {
    return CLI::Validator(
        [=](std::string& value) {
            const auto number = ParseNumber(value, allowSizeSuffix);
            if (!number || *number < min || *number > max)
                throw cli::Refusal(option + " takes a number from " + std::to_string(min) + " to " +
                                   std::to_string(max) + ", not '" + value + "'");
            // "0x10" goes on as "16", and "4K" with suffixes allowed as "4096".
            value = std::to_string(*number);
            return std::string();
        },
        "");
}

}  // namespace tools
