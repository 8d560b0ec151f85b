#include "flash/InterruptWatch.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

namespace flash {
namespace {

volatile sig_atomic_t g_requested = 0;
int g_writeFd = -1;

void OnSignal(int) {
    g_requested = 1;
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(g_writeFd, &byte, 1);
    errno = saved;
}

}  // namespace

InterruptWatch::InterruptWatch() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    readFd_ = fds[0];
    g_writeFd = fds[1];
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    for (int number : {SIGINT, SIGTERM}) sigaction(number, &action, nullptr);
}

InterruptWatch::~InterruptWatch() {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int number : {SIGINT, SIGTERM}) sigaction(number, &action, nullptr);
    if (readFd_ >= 0) ::close(readFd_);
    if (g_writeFd >= 0) ::close(g_writeFd);
    g_writeFd = -1;
}

bool InterruptWatch::Requested() { return g_requested != 0; }

}  // namespace flash
