// What the simulated board verified, for tests and demos to read.
#pragma once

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

// Each file is written under a temporary name and renamed into place, so a
// reader never sees half a file. False, with a message, on failure.
bool SaveSummary(const std::string& path, const BootMonitor& monitor, std::uint64_t unplugs, std::string& error);
bool SaveFlashImage(const std::string& path, const Flash& flash, std::string& error);

}  // namespace sim
