#include "window-win32/InfoBox.h"

namespace {

// The box's one button is captioned as asked, and the box is
// centred on the screen rather than on its owner; both are set as the box
// is about to be shown.
thread_local HHOOK activeHook = nullptr;
thread_local const wchar_t* activeButton = L"";

LRESULT CALLBACK ShapeBox(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_ACTIVATE) {
        const auto box = reinterpret_cast<HWND>(wParam);
        ::SetDlgItemTextW(box, IDOK, activeButton);
        RECT frame{};
        RECT work{};
        ::GetWindowRect(box, &frame);
        ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
        const int width = frame.right - frame.left;
        const int height = frame.bottom - frame.top;
        ::SetWindowPos(box, nullptr, work.left + ((work.right - work.left) - width) / 2,
                       work.top + ((work.bottom - work.top) - height) / 2, 0, 0,
                       SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        HHOOK hook = activeHook;
        activeHook = nullptr;
        ::UnhookWindowsHookEx(hook);
        return 0;
    }
    return ::CallNextHookEx(activeHook, code, wParam, lParam);
}

}  // namespace

void ShowInfoBox(HWND owner, const std::wstring& text, const std::wstring& title, const std::wstring& button) {
    // A box opened from inside another's loop gets a hook of its own.
    HHOOK outer = activeHook;
    const wchar_t* outerButton = activeButton;
    activeButton = button.c_str();
    activeHook = ::SetWindowsHookExW(WH_CBT, &ShapeBox, nullptr, ::GetCurrentThreadId());
    ::MessageBoxW(owner, text.c_str(), title.c_str(), MB_OK | MB_ICONINFORMATION);
    if (activeHook) ::UnhookWindowsHookEx(activeHook);
    activeHook = outer;
    activeButton = outerButton;
}
