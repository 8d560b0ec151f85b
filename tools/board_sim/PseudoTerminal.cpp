/*
 * Opens a pseudo-terminal pair in the order the system requires: the master is granted and
 * unlocked before its slave is named and opened. The slave is then switched to raw mode, and both
 * descriptors are held until Close.
 */
#include "tools/board_sim/PseudoTerminal.h"

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sim {

// A failure halfway may leave descriptors open; Close releases them and sets master_ to -1, which
// makes ok() false, while error_ keeps the message.
PseudoTerminal::PseudoTerminal() {
    if (!Open()) Close();
}

PseudoTerminal::~PseudoTerminal() { Close(); }

bool PseudoTerminal::Open() {
    auto fail = [this](const char* what) {
        // errno is read here, before Close runs and can overwrite it.
        error_ = std::string(what) + ": " + std::strerror(errno);
        return false;
    };
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master_ < 0) return fail("posix_openpt");
    if (grantpt(master_) != 0) return fail("grantpt");
    if (unlockpt(master_) != 0) return fail("unlockpt");
    char name[128];
    if (ptsname_r(master_, name, sizeof name) != 0) return fail("ptsname");
    slavePath_ = name;

    heldSlave_ = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (heldSlave_ < 0) return fail("open slave");
    // A fresh pty echoes and cooks its input; a serial line does neither.
    termios settings{};
    if (tcgetattr(heldSlave_, &settings) != 0) return fail("tcgetattr");
    cfmakeraw(&settings);
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    if (tcsetattr(heldSlave_, TCSANOW, &settings) != 0) return fail("tcsetattr");
    return true;
}

void PseudoTerminal::Close() {
    if (heldSlave_ >= 0) close(heldSlave_);
    if (master_ >= 0) close(master_);
    // With both at -1, a second Close does nothing, as when the destructor follows a failed
    // constructor.
    heldSlave_ = master_ = -1;
}

}  // namespace sim
