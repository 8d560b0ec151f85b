/*
 * Runs a function on a stack of its own that can stop midway and go on later. Resume switches to
 * it and returns once the body calls Suspend or finishes; the flags in State, shared by both
 * sides, turn a call out of that order into an abort.
 */
#include "platform/Fiber.h"

#include <windows.h>

#include <cstdlib>

namespace platform {
namespace {

constexpr SIZE_T kCommitBytes = 64 * 1024;
constexpr SIZE_T kReserveBytes = 1024 * 1024;

}  // namespace

struct Fiber::State {
    std::function<void()> body;
    LPVOID self = nullptr;
    LPVOID caller = nullptr;
    bool started = false;
    bool ended = false;
    bool running = false;
};

namespace {

void CALLBACK Trampoline(LPVOID parameter) {
    auto* state = static_cast<Fiber::State*>(parameter);
    state->body();
    state->ended = true;
    state->running = false;
    // A fiber's procedure must never return: that would end the thread.
    for (;;) SwitchToFiber(state->caller);
}

}  // namespace

Fiber::Fiber(std::function<void()> body) : state_(std::make_unique<State>()) {
    state_->body = std::move(body);
    state_->self = CreateFiberEx(kCommitBytes, kReserveBytes, 0, Trampoline, state_.get());
    if (!state_->self) std::abort();
}

Fiber::~Fiber() {
    // Deleting a suspended fiber would drop its stack without running the destructors of the
    // body's locals.
    if (state_->started && !state_->ended) std::abort();
    DeleteFiber(state_->self);
}

void Fiber::Resume() {
    State& s = *state_;
    if (s.running || s.ended) std::abort();
    // The thread becomes a fiber itself the first time it switches.
    if (!IsThreadAFiber() && !ConvertThreadToFiber(nullptr)) std::abort();
    // Taken anew at each Resume, so Suspend and the end of the body go back to whoever resumed
    // last.
    s.caller = GetCurrentFiber();
    s.started = true;
    s.running = true;
    SwitchToFiber(s.self);
}

void Fiber::Suspend() {
    State& s = *state_;
    if (!s.running) std::abort();
    s.running = false;
    SwitchToFiber(s.caller);
    s.running = true;
}

bool Fiber::Ended() const { return state_->ended; }
bool Fiber::Running() const { return state_->running; }

}  // namespace platform
