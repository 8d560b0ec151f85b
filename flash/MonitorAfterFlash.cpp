#include "flash/MonitorAfterFlash.h"

#include "flash/ExitStatus.h"
#include "console/BoardSession.h"
#include "terminal/StandardStreams.h"
#include "terminal/TermStatus.h"

namespace flash {

static_assert(static_cast<int>(terminal::kInterrupted) == static_cast<int>(kInterrupted) &&
                  static_cast<int>(terminal::kPortNotOpened) == static_cast<int>(kPortFailed) &&
                  static_cast<int>(terminal::kPortLost) == static_cast<int>(kPortLost),
              "orba-term's statuses are orba-flash's where they mean the same");

int MonitorAfterFlash(const FlashOptions& options, std::unique_ptr<console::BoardSession> port,
                      const std::string& lineBegun) {
    terminal::TermSettings settings;
    settings.timeout = options.monitorFor;
    // As the flash wrote them: the board's lines on stdout, the tool's on
    // stderr, unless a person types into the same terminal.
    return terminal::RunOnStandardStreams(
        settings, [&](terminal::TerminalFace& face) { return face.RunOn(std::move(port), lineBegun); });
}

}  // namespace flash
