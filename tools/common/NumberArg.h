// Parsing of numeric command-line values for the tools.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tools {

// A whole number in decimal or with a 0x prefix in hex; with allowSizeSuffix
// a trailing K or M multiplies by 1024 or 1024*1024. Nothing else is accepted,
// and values that would pass 64 bits are refused.
std::optional<std::uint64_t> ParseNumber(std::string_view text, bool allowSizeSuffix = false);

}  // namespace tools
