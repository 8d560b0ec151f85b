// The face on this process's own standard streams, as orba-term and
// orba-flash --monitor run it: raw mode when standard input is a terminal
// (put back on every way out), the board's lines on standard output, the
// tool's on standard error unless a person types into the same terminal.
#pragma once

#include <functional>

#include "terminal/TerminalFace.h"

namespace terminal {

// `settings` without `interactive`, which the streams decide; `run` starts
// the face (Run or RunOn) and gives its exit status.
int RunOnStandardStreams(TermSettings settings, const std::function<int(TerminalFace&)>& run);

}  // namespace terminal
