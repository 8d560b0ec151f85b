#include "flash/MonitorAfterFlash.h"

#include <iostream>

#include "flash/ExitStatus.h"
#include "serial/SerialDrv.h"
#include "terminal/TermStatus.h"
#include "terminal/TermWriter.h"
#include "terminal/TerminalFace.h"
#include "terminal/Tty.h"

namespace flash {

static_assert(static_cast<int>(terminal::kInterrupted) == static_cast<int>(kInterrupted) &&
                  static_cast<int>(terminal::kPortNotOpened) == static_cast<int>(kPortFailed) &&
                  static_cast<int>(terminal::kPortLost) == static_cast<int>(kPortLost),
              "orba-term's statuses are orba-flash's where they mean the same");

int MonitorAfterFlash(const FlashOptions& options, std::unique_ptr<TSerialDriver> port, const std::string& lineBegun) {
    terminal::TtySession session;
    terminal::TermSettings settings;
    settings.interactive = terminal::StdinIsTerminal() && session.EnterRawMode();
    settings.timeout = options.monitorFor;
    const bool screen = terminal::StdoutIsTerminal();
    // As the flash wrote them: the board's lines on stdout, the tool's on
    // stderr, unless a person types into the same terminal.
    terminal::TermWriter writer(std::cout, settings.interactive ? std::cout : std::cerr, screen,
                                settings.interactive && screen);
    terminal::StdinInput input;
    terminal::TerminalFace face(settings, writer, input);
    return face.RunOn(std::move(port), lineBegun);
}

}  // namespace flash
