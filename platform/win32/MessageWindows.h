// Hidden windows as Windows makes them: message-only windows (HWND_MESSAGE)
// of one window class, their timers the system's SetTimer. WM_TIMER is
// made by the system when the queue is empty and at most one per timer
// waits, so ticks never pile up; WM_USER and above go to the procedure
// too, everything else to DefWindowProcW. The WindowHandle is the HWND, so
// a GUI program can post to it.
#pragma once

#include "platform/win32/WindowsApi.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "platform/Loop.h"

namespace platform {

class MessageWindows {
public:
    MessageWindows();
    ~MessageWindows();
    MessageWindows(const MessageWindows&) = delete;
    MessageWindows& operator=(const MessageWindows&) = delete;

    WindowHandle Create(WindowProcedure procedure);
    // A procedure may destroy its own window: what it runs in is freed when
    // it returns.
    void Destroy(WindowHandle window);
    bool SetTimer(WindowHandle window, std::uint32_t id, std::uint32_t periodMs);
    bool KillTimer(WindowHandle window, std::uint32_t id);

    // The messages waiting now except timer ticks and user input, for up
    // to `maxMs`; then only the user input.
    void PassWithoutTicksOrInput(DWORD maxMs);
    void PassInput();
    // GetMessage and DispatchMessage until `done`; a WM_QUIT ends it too
    // and is posted again for an outer loop.
    void Run(const std::function<bool()>& done);

private:
    struct Window {
        HWND hwnd = nullptr;
        WindowProcedure procedure;
        int runningCalls = 0;
        bool destroyed = false;
    };

    static LRESULT CALLBACK Procedure(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    Window* Find(WindowHandle window);

    ATOM windowClass_ = 0;
    std::map<WindowHandle, Window*> windows_;
};

}  // namespace platform
