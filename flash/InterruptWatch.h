// SIGINT and SIGTERM for a program that must end at once but cleanly (the
// port and its locks released): the handler only notes the signal, on a
// flag a busy loop can read and on a pipe the event loop can watch.
#pragma once

namespace flash {

class InterruptWatch {
public:
    // Installs the handlers for the process; one watch at a time.
    InterruptWatch();
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

    bool ok() const { return readFd_ >= 0; }
    // Readable once a signal came.
    int fd() const { return readFd_; }
    static bool Requested();

private:
    int readFd_ = -1;
};

}  // namespace flash
