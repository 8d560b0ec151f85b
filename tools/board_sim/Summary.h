// What the simulated board verified, for tests and demos to read.
#pragma once

#include <optional>
#include <string>

#include "tools/board_sim/BootMonitor.h"

namespace sim {

// key=value lines: records, data_records, data_bytes, checksum_errors,
// framing_errors, address_errors, stray_bytes, received_bytes, resets,
// erases, erase_failures, end_records, flash_base (hex), flash_bytes, and
// unplugs (times the board's cable was pulled, kept by the loop).
std::string FormatSummary(const BootMonitor& monitor, std::uint64_t unplugs);

// A flash image larger than this is not written out (the addresses come from
// the line; a stray high address must not fill the disk).
constexpr std::uint64_t kMaxFlashOutBytes = 256ull * 1024 * 1024;

// The flash image's bytes as the --flash-out file holds them, or nothing
// (with a message) when the flash spans too much to write out.
std::optional<std::string> FlashImageBytes(const Flash& flash, std::string& error);

// Written under a temporary name and renamed into place, so a reader never
// sees half a file. False, with a message, on failure.
bool SaveAtomically(const std::string& path, const std::string& content, std::string& error);

}  // namespace sim
