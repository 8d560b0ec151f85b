#include "tools/mkimage/MkImageOptions.h"

#include <cstdint>

#include "tools/common/NumberArg.h"

namespace tools {

const char* const kMkImageUsage =
    "usage: orba-mkimage --out FILE [options]\n"
    "  --size BYTES         data bytes (decimal, 0x hex, K or M suffix; default 1024)\n"
    "  --record-bytes N     data bytes per record (default 32)\n"
    "  --type 1|2|3         S1, S2 or S3 records, closed by S9, S8 or S7 (default 1)\n"
    "  --base ADDR          address of the first byte (default 0)\n"
    "  --seed S             seed of the pseudo-random data (default 1)\n"
    "  --header TEXT        start with an S0 record holding TEXT\n"
    "  --lf                 LF line ends instead of CR LF\n"
    "  --data-out FILE      also write the raw data bytes\n"
    "  --version            show the version and exit\n";

std::variant<MkImageOptions, std::string> ParseMkImageOptions(const std::vector<std::string>& args) {
    MkImageOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& name = args[i];
        if (name == "--help" || name == "-h") {
            options.help = true;
            continue;
        }
        if (name == "--version") {
            options.version = true;
            continue;
        }
        if (name == "--lf") {
            options.recipe.crlf = false;
            continue;
        }
        if (i + 1 >= args.size()) return name + " needs a value";
        const std::string& value = args[++i];
        auto number = [&](std::uint64_t max, bool suffix) -> std::optional<std::uint64_t> {
            const auto parsed = ParseNumber(value, suffix);
            if (!parsed || *parsed > max) return std::nullopt;
            return parsed;
        };
        std::optional<std::uint64_t> parsed;
        if (name == "--out") {
            options.out = value;
        } else if (name == "--data-out") {
            options.dataOut = value;
        } else if (name == "--header") {
            options.recipe.header = value;
        } else if (name == "--size" && (parsed = number(UINT32_MAX + std::uint64_t{1}, true))) {
            options.recipe.size = *parsed;
        } else if (name == "--record-bytes" && (parsed = number(255, false))) {
            options.recipe.recordBytes = static_cast<int>(*parsed);
        } else if (name == "--type" && (parsed = number(9, false))) {
            options.recipe.type = static_cast<int>(*parsed);
        } else if (name == "--base" && (parsed = number(UINT32_MAX, false))) {
            options.recipe.base = static_cast<std::uint32_t>(*parsed);
        } else if (name == "--seed" && (parsed = number(UINT32_MAX, false))) {
            options.recipe.seed = static_cast<std::uint32_t>(*parsed);
        } else {
            return "bad option or value: " + name + " " + value;
        }
    }
    if (options.help || options.version) return options;
    if (options.out.empty()) return std::string("--out FILE is required");
    if (auto problem = CheckRecipe(options.recipe)) return *problem;
    return options;
}

}  // namespace tools
