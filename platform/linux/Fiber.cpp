#include "platform/Fiber.h"

#include <sys/mman.h>
#include <ucontext.h>

#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#include <dlfcn.h>
#include <sanitizer/common_interface_defs.h>
#define ORBA_FIBER_ASAN 1
#endif

namespace platform {
namespace {

// Reserved, not committed: a page is resident once touched. The engine's
// deepest path (a line, the rules, the stream, a send) needs a few pages;
// the sanitizers' frames more.
constexpr std::size_t kStackBytes = 1024 * 1024;

#ifdef ORBA_FIBER_ASAN
// The sanitizer's own swapcontext warns on standard error at its first use
// that it cannot follow the switch; every switch here is told to it through
// the fiber calls instead, so the C library's is called, and standard error
// stays the program's.
int SwitchContext(ucontext_t* from, ucontext_t* to) {
    using Swap = int (*)(ucontext_t*, const ucontext_t*);
    static const Swap swap = [] {
        void* libc = ::dlopen("libc.so.6", RTLD_LAZY | RTLD_NOLOAD);
        void* found = libc ? ::dlsym(libc, "swapcontext") : nullptr;
        return found ? reinterpret_cast<Swap>(found) : &::swapcontext;
    }();
    return swap(from, to);
}
#else
int SwitchContext(ucontext_t* from, ucontext_t* to) { return ::swapcontext(from, to); }
#endif

}  // namespace

struct Fiber::State {
    std::function<void()> body;
    ucontext_t self{};
    ucontext_t caller{};
    void* stack = nullptr;
    bool started = false;
    bool ended = false;
    bool running = false;
    // The sanitizer's view of the stacks switched between.
    void* fakeStack = nullptr;
    const void* callerBottom = nullptr;
    std::size_t callerSize = 0;

    void Entered() {
#ifdef ORBA_FIBER_ASAN
        __sanitizer_finish_switch_fiber(fakeStack, &callerBottom, &callerSize);
#endif
    }
    void Leaving(bool forGood) {
#ifdef ORBA_FIBER_ASAN
        __sanitizer_start_switch_fiber(forGood ? nullptr : &fakeStack, callerBottom, callerSize);
#else
        (void)forGood;
#endif
    }
};

namespace {

// makecontext passes ints only: the state being started is handed over here.
Fiber::State* g_starting = nullptr;

void Trampoline() {
    Fiber::State* state = g_starting;
    state->Entered();
    state->body();
    state->ended = true;
    state->running = false;
    state->Leaving(true);
    setcontext(&state->caller);
    std::abort();  // setcontext does not return
}

}  // namespace

Fiber::Fiber(std::function<void()> body) : state_(std::make_unique<State>()) {
    state_->body = std::move(body);
    void* stack = ::mmap(nullptr, kStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK,
                         -1, 0);
    if (stack == MAP_FAILED) std::abort();
    // The lowest page stays unmapped for access: an overflow faults at once.
    ::mprotect(stack, 4096, PROT_NONE);
    state_->stack = stack;
}

Fiber::~Fiber() {
    if (state_->started && !state_->ended) std::abort();
    ::munmap(state_->stack, kStackBytes);
}

void Fiber::Resume() {
    State& s = *state_;
    if (s.running || s.ended) std::abort();
    if (!s.started) {
        s.started = true;
        getcontext(&s.self);
        s.self.uc_stack.ss_sp = s.stack;
        s.self.uc_stack.ss_size = kStackBytes;
        s.self.uc_link = nullptr;
        makecontext(&s.self, Trampoline, 0);
        g_starting = &s;
    }
    s.running = true;
#ifdef ORBA_FIBER_ASAN
    void* callerFake = nullptr;
    __sanitizer_start_switch_fiber(&callerFake, s.stack, kStackBytes);
    SwitchContext(&s.caller, &s.self);
    __sanitizer_finish_switch_fiber(callerFake, nullptr, nullptr);
#else
    SwitchContext(&s.caller, &s.self);
#endif
}

void Fiber::Suspend() {
    State& s = *state_;
    if (!s.running) std::abort();
    s.running = false;
    s.Leaving(false);
    SwitchContext(&s.self, &s.caller);
    s.Entered();
    s.running = true;
}

bool Fiber::Ended() const { return state_->ended; }
bool Fiber::Running() const { return state_->running; }

}  // namespace platform
