#include "platform/EndingSignals.h"

#include <signal.h>

#include <cerrno>
#include <optional>

#include "platform/posix/SignalWake.h"

namespace platform {
namespace {

volatile sig_atomic_t g_signal = 0;
// The first step of the handler, for the watch in force.
void (*volatile g_first)() = nullptr;
int g_depth = 0;
bool g_hangUp = false;
// A signal wakes the loop through it.
std::optional<SignalWake> g_wake;

constexpr int kAlways[] = {SIGINT, SIGTERM};
constexpr int kHangUp[] = {SIGHUP, SIGPIPE};

void OnSignal(int number) {
    const int saved = errno;
    if (void (*first)() = g_first) first();
    g_signal = number;
    if (g_wake) g_wake->Notify();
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
        g_wake.emplace();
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
    g_wake.reset();
}

// Asked at every byte a stream sends: the pipe is read only once a signal
// has come.
int EndingSignals::Received() {
    const int number = g_signal;
    if (number != 0 && g_wake) g_wake->Drain();
    return number;
}

int EndingSignals::Descriptor() { return g_wake && g_wake->ok() ? g_wake->Descriptor() : -1; }

void EndingSignals::PortReleased() {}

}  // namespace platform
