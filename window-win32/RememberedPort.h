// The port chosen in the window, kept for the user's next starts under
// HKEY_CURRENT_USER\Software\Orba Monitor (one value, "Port"), as the device
// map keeps it on Linux. Only the window reads it; --port still wins.
#pragma once

#include <optional>
#include <string>

namespace window_win32 {

// The kept port, if there is one that names a port (the value is the
// user's to edit: anything else is left unused).
std::optional<std::string> RememberedPort();
bool RememberPort(const std::string& port);

}  // namespace window_win32
