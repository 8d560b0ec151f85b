// A tool's number on its command line, read as ParseNumber reads it
// (decimal or 0x hex, with allowSizeSuffix K or M), from min to max.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <string>

namespace tools {

// For an integer target: the number goes on to CLI11 in decimal, which it
// reads as it stands. Anything else is refused as
// "OPTION takes a number from MIN to MAX, not 'VALUE'".
CLI::Validator NumberValue(std::string option, std::uint64_t min, std::uint64_t max, bool allowSizeSuffix = false);

}  // namespace tools
