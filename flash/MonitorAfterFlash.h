// orba-flash --monitor: after the flash, the same process goes on as
// orba-term's console on the port it still holds, so nothing the board
// prints after its completion is lost.
#pragma once

#include <memory>
#include <string>

#include "flash/FlashOptions.h"

namespace console {
class BoardSession;
}

namespace flash {

// Runs the console until it ends (--monitor-for, Ctrl-T q, the end of a
// piped input, a signal); its exit status (terminal/TermStatus.h).
int MonitorAfterFlash(const FlashOptions& options, std::unique_ptr<console::BoardSession> port,
                      const std::string& lineBegun);

}  // namespace flash
