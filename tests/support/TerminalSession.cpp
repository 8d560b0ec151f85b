/*
 * Forks a child that leads a new session, takes the terminal and then sleeps. One pipe carries its
 * one-byte report, which the constructor waits for; the other carries nothing, and its closing
 * tells the child to end.
 */
#include "tests/support/TerminalSession.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

TerminalSession::TerminalSession(const std::string& slavePath, const std::string& command) {
    int ready[2], release[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return;
    if (::pipe2(release, O_CLOEXEC) != 0) {
        ::close(ready[0]);
        ::close(ready[1]);
        return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
        // Only system calls from here: the parent may have threads.
        ::close(ready[0]);
        ::close(release[1]);
        ::prctl(PR_SET_NAME, command.c_str());
        char ok = 0;
        // Only a session leader can take a controlling terminal, so this precedes the ioctl.
        if (::setsid() >= 0) {
            const int tty = ::open(slavePath.c_str(), O_RDWR | O_CLOEXEC);
            if (tty >= 0 && ::ioctl(tty, TIOCSCTTY, 0) == 0) ok = 1;
        }
        (void)!::write(ready[1], &ok, 1);
        char byte;
        while (::read(release[0], &byte, 1) < 0 && errno == EINTR) {
        }
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    char ok = 0;
    ssize_t n;
    // If the fork failed or the child died early, no write end is left and this reads 0 instead of
    // hanging.
    while ((n = ::read(ready[0], &ok, 1)) < 0 && errno == EINTR) {
    }
    ::close(ready[0]);
    ok_ = pid_ > 0 && n == 1 && ok == 1;
}

TerminalSession::~TerminalSession() {
    // Must precede waitpid, which would otherwise wait for a child still waiting on this pipe.
    if (release_ >= 0) ::close(release_);
    if (pid_ > 0) {
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
}
