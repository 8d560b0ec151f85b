// --json: a run's report as a JSON document.
#pragma once

#include <string>

#include "flash/FlashRun.h"

namespace flash {

// {"outcome", "exit_status", "message", "port", "device", "image": {"path",
// "records", "bytes"}, "transfers", "losses", "bytes_sent",
// "phases_ms": {"check", "open", "wait", "transfer", "completion", "total"},
// "speed_bytes_per_s"}; a phase not reached is null. UTF-8, indented.
std::string JsonReport(const RunReport& report);

}  // namespace flash
