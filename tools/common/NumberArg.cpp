/*
 * Reads a number by peeling the text from both ends, first the size suffix, then the hex prefix,
 * and requiring the digits between to be used up completely.
 */
#include "tools/common/NumberArg.h"

#include <charconv>

namespace tools {

std::optional<std::uint64_t> ParseNumber(std::string_view text, bool allowSizeSuffix) {
    std::uint64_t multiplier = 1;
    if (allowSizeSuffix && !text.empty()) {
        const char last = text.back();
        if (last == 'K' || last == 'k') multiplier = 1024;
        if (last == 'M' || last == 'm') multiplier = 1024 * 1024;
        if (multiplier != 1) text.remove_suffix(1);
    }
    int base = 10;
    // A bare "0x" stays decimal and is refused below, where parsing stops at the 'x'.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    // Dividing the limit tests the product without overflowing it: with K the largest value is
    // 2^54 - 1.
    if (value > UINT64_MAX / multiplier) return std::nullopt;
    return value * multiplier;
}

}  // namespace tools
