// The line "Reset board" pulses, chosen in the form's menu and kept beside
// the device map for the next starts: $XDG_CONFIG_HOME/orba-monitor/reset-line,
// one line, "dtr" or "rts". Anything else there is no choice.
#pragma once

#include "console/ResetLine.h"

namespace window_qt {

console::ResetLine RememberedResetLine();
// False when it could not be kept; the choice holds for this run anyway.
bool RememberResetLine(console::ResetLine line);

}  // namespace window_qt
