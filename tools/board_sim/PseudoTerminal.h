// The board's end of the simulated cable: a pseudo-terminal master. The
// slave side, the tool's "serial port", is set raw at once and kept open by
// this object too, so the pair lives on while the tool closes and reopens
// its port, and the master never sees a hang-up. Destroying the object
// closes both: a slave the tool still holds hangs up (poll gives POLLHUP,
// read end-of-file, write EIO) and the /dev/pts node goes away.
#pragma once

#include <string>

namespace sim {

class PseudoTerminal {
public:
    // Opens a pair; on failure master() is -1 and error() says why.
    PseudoTerminal();
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    bool ok() const { return master_ >= 0; }
    int master() const { return master_; }  // non-blocking
    const std::string& slavePath() const { return slavePath_; }
    const std::string& error() const { return error_; }

private:
    bool Open();
    void Close();

    int master_ = -1;
    int heldSlave_ = -1;
    std::string slavePath_;
    std::string error_;
};

}  // namespace sim
