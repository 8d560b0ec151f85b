/*
 * Switches the terminal on standard input to raw mode, puts it back on the way out, and reads
 * input without waiting. The saved settings and the raw flag are file-level, since signal handlers
 * take no context. EnterRawMode fills them; the destructor, the crash handler and the
 * ending-signals callback restore through PutTerminalBack.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

#include "platform/EndingSignals.h"
#include "terminal/Tty.h"

namespace terminal {
namespace {

// Nonzero only while g_saved holds settings worth restoring; a handler may read it at any moment.
volatile sig_atomic_t g_rawMode = 0;
struct termios g_saved {};

constexpr int kCrashSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};

// tcsetattr is async-signal-safe.
void PutTerminalBack() {
    if (g_rawMode) tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
}

void OnCrash(int number) {
    PutTerminalBack();
    // The signal stays blocked while its handler runs, so the raised one lands on return and ends
    // the process by default action.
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

TtySession::TtySession() : endingSignals_({true, &PutTerminalBack}) {
    for (int number : kCrashSignals) Handle(number, OnCrash);
}

TtySession::~TtySession() {
    PutTerminalBack();
    g_rawMode = 0;
    for (int number : kCrashSignals) Handle(number, SIG_DFL);
}

bool TtySession::EnterRawMode() {
    if (tcgetattr(STDIN_FILENO, &g_saved) != 0) return false;
    struct termios raw = g_saved;
    cfmakeraw(&raw);
    // cfmakeraw clears OPOST, without which "\n" would not return to column one.
    raw.c_oflag |= OPOST | ONLCR;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    // Set before the switch, so a signal arriving in between still restores.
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
        // At most 16 reads of 4096 bytes, 65536 a call.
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

int StdinInput::EndingSignal() { return platform::EndingSignals::Received(); }

InputDescriptors StdinInput::Descriptors() { return {STDIN_FILENO, platform::EndingSignals::Descriptor()}; }

}  // namespace terminal
