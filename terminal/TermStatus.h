// orba-term's exit statuses: orba-flash's values where the same end is
// meant (a script handles both programs alike). Never renumber them.
#pragma once

namespace terminal {

enum TermStatus : int {
    kEnded = 0,           // quit (Ctrl-T q), the end of input, the time limit
    kBadArguments = 2,    // the command line is wrong
    kPortNotOpened = 3,   // without a terminal: the port cannot be opened
    kPortLost = 7,        // the time limit came while the device was gone
    kInterrupted = 130,   // SIGINT, SIGTERM, SIGHUP, the terminal gone
};

}  // namespace terminal
