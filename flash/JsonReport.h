// --json: a run's report as a JSON document.
#pragma once

#include <string>

#include "flash/FlashRun.h"
#include "flash/Station.h"

namespace flash {

// The report's layout, documented field by field in flash/report.schema.json
// (installed beside the labgrid driver): any change to a field's name, type
// or meaning comes with a new version there and here.
inline constexpr int kReportVersion = 1;

// {"report_version", "outcome", "exit_status", "message", "port", "device", "image": {"path",
// "records", "bytes"}, "transfers", "losses", "bytes_sent",
// "phases_ms": {"check", "open", "wait", "transfer", "completion", "total"},
// "speed_bytes_per_s"}; a phase not reached is null. UTF-8, indented.
std::string JsonReport(const RunReport& report);

// Several ports: {"report_version", "outcome" ("flashed", "some-failed",
// "interrupted"),
// "exit_status", "image" (its path), "total_ms", "boards": [each board's
// report as JsonReport writes it, in the order of the ports]}.
std::string StationJsonReport(const StationReport& station, const std::string& image);

}  // namespace flash
