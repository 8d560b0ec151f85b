#include <windows.h>

#include <atomic>

#include "flash/InterruptWatch.h"

namespace flash {
namespace {

std::atomic<bool> g_requested{false};
HANDLE g_released = nullptr;  // set once the run has let go of its port

// The system calls this on a thread of its own. Ctrl-C and Ctrl-Break only
// ask: the run sees the flag and ends with its status. A closing console,
// a log-off or a shutdown end the process when this returns, so it first
// waits (a few seconds at most, as Windows allows) for the port to go.
BOOL WINAPI OnConsoleEvent(DWORD event) {
    g_requested = true;
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
    if (g_released) WaitForSingleObject(g_released, 4000);
    return TRUE;
}

}  // namespace

InterruptWatch::InterruptWatch() {
    g_released = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(&OnConsoleEvent, TRUE);
}

InterruptWatch::~InterruptWatch() {
    SetConsoleCtrlHandler(&OnConsoleEvent, FALSE);
    // Not closed: a console event's thread may still be waiting on it.
}

bool InterruptWatch::Requested() { return g_requested; }

void InterruptWatch::PortReleased() {
    if (g_released) SetEvent(g_released);
}

}  // namespace flash
