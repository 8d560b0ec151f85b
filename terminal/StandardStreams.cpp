/*
 * Builds the writer and input for the process's own streams, lets the caller run a face on them
 * and returns its status.
 */
#include "terminal/StandardStreams.h"

#include <iostream>

#include "platform/Terminals.h"
#include "terminal/TermWriter.h"
#include "terminal/Tty.h"

namespace terminal {

int RunOnStandardStreams(TermSettings settings, const std::function<int(TerminalFace&)>& run) {
    TtySession session;
    // If raw mode cannot be entered, the run counts as not interactive.
    settings.interactive = platform::IsTerminal(platform::StandardStream::Input) && session.EnterRawMode();
    const bool screen = platform::IsTerminal(platform::StandardStream::Output);
    TermWriter writer(std::cout, settings.interactive ? std::cout : std::cerr, screen, settings.interactive && screen);
    StdinInput input;
    int status;
    {
        TerminalFace face(settings, writer, input);
        status = run(face);
    }
    std::cout << std::flush;
    return status;
}

}  // namespace terminal
