// A login's terminal stood in for: a child process that starts a session of
// its own and takes a pseudo-terminal as its controlling terminal, as a
// shell, an ssh login or a getty does, and stays until the object goes.
#pragma once

#include <sys/types.h>

#include <string>

class TerminalSession {
public:
    // `command` is the name the process shows (at most 15 characters).
    TerminalSession(const std::string& slavePath, const std::string& command);
    ~TerminalSession();
    TerminalSession(const TerminalSession&) = delete;
    TerminalSession& operator=(const TerminalSession&) = delete;

    // True once the child holds the terminal.
    bool ok() const { return ok_; }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int release_ = -1;  // closed to let the child end
    bool ok_ = false;
};
