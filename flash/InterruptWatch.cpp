/*
 * Turns SIGINT and SIGTERM into a flag to be polled. Nothing here clears the flag, so a request
 * outlives the watch that caught it.
 */
#include "flash/InterruptWatch.h"

#include <signal.h>

#include <initializer_list>

namespace flash {
namespace {

volatile sig_atomic_t g_requested = 0;

void OnSignal(int) { g_requested = 1; }

}  // namespace

InterruptWatch::InterruptWatch() {
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    for (int number : {SIGINT, SIGTERM}) sigaction(number, &action, nullptr);
}

InterruptWatch::~InterruptWatch() {
    struct sigaction action {};
    // Back to the default action, not to a handler installed before the watch.
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int number : {SIGINT, SIGTERM}) sigaction(number, &action, nullptr);
}

bool InterruptWatch::Requested() { return g_requested != 0; }

void InterruptWatch::PortReleased() {}

}  // namespace flash
