#include "platform/EndingSignals.h"

#include <windows.h>

#include <atomic>
#include <csignal>

namespace platform {
namespace {

std::atomic<int> g_signal{0};
std::atomic<void (*)()> g_first{nullptr};
int g_depth = 0;
// Set once the program has let go of its port.
HANDLE g_released = nullptr;

// On a thread of the system's. Ctrl-C and Ctrl-Break only ask: the program
// sees the note and ends with its status. A closing console, a log-off or a
// shutdown end the process as soon as this returns, so it first waits (a
// few seconds at most, as Windows allows) for the port to go.
BOOL WINAPI OnConsoleEvent(DWORD event) {
    if (void (*first)() = g_first.load()) first();
    const bool asked = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
    g_signal = asked ? SIGINT : SIGTERM;
    if (!asked && g_released) WaitForSingleObject(g_released, 4000);
    return TRUE;
}

}  // namespace

EndingSignals::EndingSignals(Choice choice) : previous_{false, g_first.load()} {
    if (g_depth++ == 0) {
        if (!g_released) g_released = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (g_released) ResetEvent(g_released);
        SetConsoleCtrlHandler(&OnConsoleEvent, TRUE);
    }
    g_first = choice.first;
}

EndingSignals::~EndingSignals() {
    g_first = previous_.first;
    if (--g_depth > 0) return;
    SetConsoleCtrlHandler(&OnConsoleEvent, FALSE);
    // Not closed: a console event's thread may still be waiting on it.
    PortReleased();
}

int EndingSignals::Received() { return g_signal; }

int EndingSignals::Descriptor() { return -1; }

void EndingSignals::PortReleased() {
    if (g_released) SetEvent(g_released);
}

}  // namespace platform
