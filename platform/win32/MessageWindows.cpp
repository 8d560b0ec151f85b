/*
 * Keeps a heap-allocated Window record for each hidden window, found by handle in windows_ and by
 * the system's calls through GWLP_USERDATA, and pumps the thread's message queue. A message taken
 * by a pump goes through DispatchOne to Procedure, which hands ticks and WM_USER and above to the
 * window's own procedure. A record must outlive the calls running in it: runningCalls and
 * destroyed decide whether the destroyer or the last returning call deletes it.
 */
#include "platform/win32/MessageWindows.h"

#include <algorithm>

namespace platform {
namespace {

constexpr wchar_t kClassName[] = L"OrbaHiddenWindow";
// The system raises shorter periods to USER_TIMER_MINIMUM (10 ms) itself;
// said here so both backends read alike.
constexpr std::uint32_t kMinPeriodMs = USER_TIMER_MINIMUM;

void DispatchOne(const MSG& msg) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
}

}  // namespace

MessageWindows::MessageWindows() {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &MessageWindows::Procedure;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kClassName;
    // Create tests windowClass_ only against 0 and names the class by kClassName, so 1 serves as a
    // mark for a class that exists already. Instances can share it because Procedure is static and
    // finds its record through the window.
    windowClass_ = RegisterClassExW(&wc);
    // Registered already (a second instance in this process): same class.
    if (windowClass_ == 0 && GetLastError() == ERROR_CLASS_ALREADY_EXISTS) windowClass_ = 1;
}

MessageWindows::~MessageWindows() {
    for (auto& [handle, window] : windows_) {
        ::DestroyWindow(window->hwnd);
        if (window->runningCalls == 0) delete window;
        else window->destroyed = true;
    }
}

MessageWindows::Window* MessageWindows::Find(WindowHandle window) {
    const auto it = windows_.find(window);
    return it == windows_.end() ? nullptr : it->second;
}

WindowHandle MessageWindows::Create(WindowProcedure procedure) {
    if (windowClass_ == 0) return 0;
    auto* window = new Window{nullptr, std::move(procedure), 0, false};
    // Messages sent during this call find GWLP_USERDATA still 0 and go to DefWindowProcW.
    HWND hwnd = CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr),
                                nullptr);
    if (!hwnd) {
        delete window;
        return 0;
    }
    window->hwnd = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(window));
    const auto handle = reinterpret_cast<WindowHandle>(hwnd);
    windows_[handle] = window;
    return handle;
}

void MessageWindows::Destroy(WindowHandle handle) {
    Window* window = Find(handle);
    if (!window) return;
    windows_.erase(handle);
    // From here on Procedure finds no record and leaves the rest, WM_DESTROY included, to
    // DefWindowProcW.
    SetWindowLongPtrW(window->hwnd, GWLP_USERDATA, 0);
    // Its timers go with it, and with them any WM_TIMER still waiting.
    ::DestroyWindow(window->hwnd);
    if (window->runningCalls == 0) delete window;
    else window->destroyed = true;
}

bool MessageWindows::SetTimer(WindowHandle handle, std::uint32_t id, std::uint32_t periodMs) {
    Window* window = Find(handle);
    if (!window) return false;
    // A period of 0 or 3 ms becomes 10 here.
    const UINT period = std::clamp<std::uint32_t>(periodMs, kMinPeriodMs, USER_TIMER_MAXIMUM);
    return ::SetTimer(window->hwnd, id, period, nullptr) != 0;
}

bool MessageWindows::KillTimer(WindowHandle handle, std::uint32_t id) {
    Window* window = Find(handle);
    return window && ::KillTimer(window->hwnd, id);
}

LRESULT CALLBACK MessageWindows::Procedure(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* window = reinterpret_cast<Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!window || window->destroyed || !window->procedure || (msg != WM_TIMER && msg < WM_USER))
        return DefWindowProcW(hwnd, msg, wParam, lParam);
    Message message{msg, static_cast<std::uint32_t>(wParam), static_cast<std::int32_t>(lParam), 0};
    // Calls nest when a procedure pumps messages itself. If the inner of two calls destroys the
    // window, its return leaves the count at 1; the outer return brings it to 0 and deletes the
    // record.
    ++window->runningCalls;
    // A copy: the procedure may destroy its own window, and with it the original.
    WindowProcedure procedure = window->procedure;
    procedure(message);
    if (--window->runningCalls == 0 && window->destroyed) delete window;
    return message.Result;
}

void MessageWindows::PassWithoutTicksOrInput(DWORD maxMs) {
    const DWORD start = GetTickCount();
    // The ranges around the keyboard, the mouse and the timer messages.
    const std::pair<UINT, UINT> ranges[] = {
        {0, WM_KEYFIRST - 1}, {WM_KEYLAST + 1, WM_TIMER - 1}, {WM_TIMER + 1, WM_MOUSEFIRST - 1}, {WM_MOUSELAST + 1, 0xFFFF}};
    // A round takes at most one message per range, and the clock is read only between rounds, so a
    // slow procedure can overrun maxMs. The unsigned difference survives a wrap of the tick count:
    // from 0xFFFFFFF0 to 0x10 is 32 ms.
    for (bool any = true; any && GetTickCount() - start <= maxMs;) {
        any = false;
        for (const auto& [first, last] : ranges) {
            MSG msg;
            if (!PeekMessageW(&msg, nullptr, first, last, PM_REMOVE)) continue;
            // PeekMessageW returns WM_QUIT whatever the range and has removed it here, so it is
            // posted again for the loop outside.
            if (msg.message == WM_QUIT) {
                PostQuitMessage(static_cast<int>(msg.wParam));
                return;
            }
            DispatchOne(msg);
            any = true;
        }
    }
}

void MessageWindows::PassInput() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, WM_KEYFIRST, WM_KEYLAST, PM_REMOVE)) DispatchOne(msg);
    while (PeekMessageW(&msg, nullptr, WM_MOUSEFIRST, WM_MOUSELAST, PM_REMOVE)) DispatchOne(msg);
}

void MessageWindows::Run(const std::function<bool()>& done) {
    // Asked again only after a message was dispatched: a change in the answer needs a message to
    // wake GetMessageW.
    while (!done()) {
        MSG msg;
        const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0) {
            PostQuitMessage(static_cast<int>(msg.wParam));
            return;
        }
        if (got < 0) return;
        DispatchOne(msg);
    }
}

}  // namespace platform
