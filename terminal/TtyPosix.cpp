#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

#include "terminal/Tty.h"

namespace terminal {
namespace {

volatile sig_atomic_t g_signal = 0;
volatile sig_atomic_t g_rawMode = 0;
struct termios g_saved {};
// The session's self-pipe: a signal writes a byte, the loop waits on the
// read end. Both ends do not block: a full pipe already wakes the loop.
int g_wake[2] = {-1, -1};

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
constexpr int kCrashSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};

// tcsetattr is async-signal-safe.
void PutTerminalBack() {
    if (g_rawMode) tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
}

void OnEndingSignal(int number) {
    const int saved = errno;
    PutTerminalBack();
    g_signal = number;
    if (g_wake[1] >= 0) {
        const char byte = 0;
        [[maybe_unused]] const ssize_t ignored = write(g_wake[1], &byte, 1);
    }
    errno = saved;
}

void OnCrash(int number) {
    PutTerminalBack();
    signal(number, SIG_DFL);
    raise(number);
}

void Handle(int number, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(number, &action, nullptr);
}

}  // namespace

bool StdinIsTerminal() { return isatty(STDIN_FILENO) == 1; }
bool StdoutIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

TtySession::TtySession() {
    if (pipe2(g_wake, O_NONBLOCK | O_CLOEXEC) != 0) g_wake[0] = g_wake[1] = -1;
    for (int number : kEndingSignals) Handle(number, OnEndingSignal);
    for (int number : kCrashSignals) Handle(number, OnCrash);
}

TtySession::~TtySession() {
    PutTerminalBack();
    g_rawMode = 0;
    for (int number : kEndingSignals) Handle(number, SIG_DFL);
    for (int number : kCrashSignals) Handle(number, SIG_DFL);
    for (int& end : g_wake) {
        if (end >= 0) close(end);
        end = -1;
    }
}

bool TtySession::EnterRawMode() {
    if (tcgetattr(STDIN_FILENO, &g_saved) != 0) return false;
    struct termios raw = g_saved;
    cfmakeraw(&raw);
    raw.c_oflag |= OPOST | ONLCR;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    g_rawMode = 1;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) return true;
    g_rawMode = 0;
    return false;
}

InputChunk StdinInput::Read() {
    InputChunk chunk;
    struct pollfd fd {STDIN_FILENO, POLLIN, 0};
    // Whatever is there now, in a few reads at most: the loop comes back.
    for (int round = 0; round < 16; ++round) {
        fd.revents = 0;
        if (poll(&fd, 1, 0) <= 0) break;
        if (fd.revents & POLLNVAL) {
            chunk.ended = true;
            break;
        }
        char buffer[4096];
        const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
        if (got > 0) {
            chunk.bytes.append(buffer, static_cast<std::size_t>(got));
            continue;
        }
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) break;
        chunk.ended = true;  // end of file, or the terminal gone (EIO)
        break;
    }
    return chunk;
}

// The wake-up read away, so the pipe does not stay readable.
int StdinInput::EndingSignal() {
    if (g_wake[0] >= 0) {
        char bytes[64];
        while (read(g_wake[0], bytes, sizeof bytes) > 0) {
        }
    }
    return g_signal;
}

InputDescriptors StdinInput::Descriptors() { return {STDIN_FILENO, g_wake[0]}; }

}  // namespace terminal
