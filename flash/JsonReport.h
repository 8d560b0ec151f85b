// --json: a run's report as a JSON document.
#pragma once

#include <QByteArray>

#include "flash/FlashRun.h"

namespace flash {

// {"outcome", "exit_status", "message", "port", "device", "image": {"path",
// "records", "bytes"}, "transfers", "losses", "bytes_sent",
// "phases_ms": {"check", "open", "wait", "transfer", "completion", "total"},
// "speed_bytes_per_s"}; a phase not reached is null.
QByteArray JsonReport(const RunReport& report);

}  // namespace flash
