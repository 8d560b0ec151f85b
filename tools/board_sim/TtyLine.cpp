/*
 * Holds one tty descriptor for the object's lifetime: the constructor opens and configures the
 * line, the destructor closes it. A setup step that fails stores its reason and leaves fd_ at -1.
 */
#include "tools/board_sim/TtyLine.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sim {

TtyLine::TtyLine(std::string path) : path_(std::move(path)) {
    // Open can fail with the descriptor already held, for instance when the path is no terminal;
    // closing here keeps ok() false.
    if (!Open()) Close();
}

bool TtyLine::Open() {
    const auto fail = [this](const char* what) {
        error_ = path_ + ": " + what + ": " + std::strerror(errno);
        return false;
    };
    // O_NOCTTY keeps the line from becoming this process's controlling terminal, and O_NONBLOCK
    // keeps the open from waiting for a carrier.
    fd_ = open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) return fail("open");
    termios settings{};
    if (tcgetattr(fd_, &settings) != 0) return fail("not a terminal");
    cfmakeraw(&settings);
    settings.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CRTSCTS | HUPCL);
    settings.c_cflag |= CS8 | CLOCAL | CREAD;
    settings.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    if (cfsetspeed(&settings, B57600) != 0) return fail("cfsetspeed");
    if (tcsetattr(fd_, TCSANOW, &settings) != 0) return fail("tcsetattr");
    // What a previous user left in the queues is not the board's to answer.
    tcflush(fd_, TCIOFLUSH);
    return true;
}

void TtyLine::Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

TtyLine::~TtyLine() { Close(); }

}  // namespace sim
