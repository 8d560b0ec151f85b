// The port chosen in the window, kept for the user's next starts under
// HKEY_CURRENT_USER\Software\Orba Monitor (the value "Port"), as the device
// map keeps it on Linux. Only the window reads it; --port still wins. Beside
// it, "Reset Line": the line "Reset board" pulses, "dtr" or "rts".
#pragma once

#include <optional>
#include <string>

#include "console/ResetLine.h"

namespace window_win32 {

// The kept port, if there is one that names a port (the value is the
// user's to edit: anything else is left unused).
std::optional<std::string> RememberedPort();
bool RememberPort(const std::string& port);

// None when nothing (or nothing that names a line) is kept.
console::ResetLine RememberedResetLine();
bool RememberResetLine(console::ResetLine line);

}  // namespace window_win32
