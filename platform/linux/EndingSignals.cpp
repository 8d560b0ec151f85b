#include "platform/EndingSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace platform {
namespace {

volatile sig_atomic_t g_signal = 0;
// The first step of the handler, for the watch in force.
void (*volatile g_first)() = nullptr;
int g_depth = 0;
bool g_hangUp = false;
// A signal writes a byte, the loop waits on the read end. Neither end
// blocks: a full pipe already wakes the loop.
int g_wake[2] = {-1, -1};

constexpr int kAlways[] = {SIGINT, SIGTERM};
constexpr int kHangUp[] = {SIGHUP, SIGPIPE};

void OnSignal(int number) {
    const int saved = errno;
    if (void (*first)() = g_first) first();
    g_signal = number;
    if (g_wake[1] >= 0) {
        const char byte = 0;
        [[maybe_unused]] const ssize_t ignored = write(g_wake[1], &byte, 1);
    }
    errno = saved;
}

void Handle(int number, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(number, &action, nullptr);
}

void HandleHangUp(bool watched) {
    for (int number : kHangUp) Handle(number, watched ? OnSignal : SIG_DFL);
}

}  // namespace

EndingSignals::EndingSignals(Choice choice) : previous_{g_hangUp, g_first} {
    if (g_depth++ == 0) {
        if (pipe2(g_wake, O_NONBLOCK | O_CLOEXEC) != 0) g_wake[0] = g_wake[1] = -1;
        for (int number : kAlways) Handle(number, OnSignal);
    }
    g_first = choice.first;
    if (choice.hangUp != g_hangUp) HandleHangUp(choice.hangUp);
    g_hangUp = choice.hangUp;
}

EndingSignals::~EndingSignals() {
    g_first = previous_.first;
    if (previous_.hangUp != g_hangUp) HandleHangUp(previous_.hangUp);
    g_hangUp = previous_.hangUp;
    if (--g_depth > 0) return;
    for (int number : kAlways) Handle(number, SIG_DFL);
    for (int& end : g_wake) {
        if (end >= 0) close(end);
        end = -1;
    }
}

int EndingSignals::Received() {
    if (g_wake[0] >= 0) {
        char bytes[64];
        while (read(g_wake[0], bytes, sizeof bytes) > 0) {
        }
    }
    return g_signal;
}

int EndingSignals::Descriptor() { return g_wake[0]; }

void EndingSignals::PortReleased() {}

}  // namespace platform
