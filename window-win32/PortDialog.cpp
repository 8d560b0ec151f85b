/*
 * Runs a modal port chooser on an ordinary window with a message loop of its own. One Chooser,
 * local to ChoosePortDialog, carries all the state: the window procedure reaches it through the
 * window's user data, Refresh fills its lists from the timer, and Choose or a cancel sets its done
 * flag. The flag ends the loop, and only then is the window destroyed, so the Chooser outlives the
 * window that points to it.
 */
#include "window-win32/PortDialog.h"

#include <vector>

#include "platform/PortList.h"
#include "platform/win32/WideText.h"

namespace window_win32 {
namespace {

constexpr int kList = 201;
constexpr UINT_PTR kRefreshTimer = 1;
constexpr UINT kRefreshMs = 1000;

struct Chooser {
    HWND window = nullptr;
    HWND list = nullptr;
    // The text shown in the list box, row for row; when no port is found it holds one notice row
    // that has no entry in names.
    std::vector<std::wstring> lines;
    std::vector<std::string> names;
    // Stays empty on cancel, on close and when the loop ends by WM_QUIT.
    std::optional<std::string> chosen;
    bool done = false;
};

// An unchanged list is left alone: the user's selection stays.
void Refresh(Chooser& chooser) {
    const std::vector<platform::ListedPort> ports = platform::ListPorts();
    std::vector<std::wstring> lines;
    std::vector<std::string> names;
    for (const platform::ListedPort& port : ports) {
        lines.push_back(platform::Widen(platform::PortLine(port)));
        names.push_back(platform::StableName(port));
    }
    // With this notice lines has one entry and names none, so row 0 fails the index checks here
    // and in Choose and can't be picked as a port.
    if (ports.empty()) lines.push_back(L"no serial port found");
    if (lines == chooser.lines) return;
    const auto current = ::SendMessageW(chooser.list, LB_GETCURSEL, 0, 0);
    // The selection is remembered by name, since row numbers shift: if COM3 is selected in row 1
    // and a new port is listed above it, the loop below selects row 2.
    const std::string selected =
        current >= 0 && static_cast<std::size_t>(current) < chooser.names.size() ? chooser.names[current] : "";
    ::SendMessageW(chooser.list, LB_RESETCONTENT, 0, 0);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        ::SendMessageW(chooser.list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(lines[i].c_str()));
        if (i < names.size() && !selected.empty() && names[i] == selected)
            ::SendMessageW(chooser.list, LB_SETCURSEL, i, 0);
    }
    chooser.lines = std::move(lines);
    chooser.names = std::move(names);
}

void Choose(Chooser& chooser) {
    const auto current = ::SendMessageW(chooser.list, LB_GETCURSEL, 0, 0);
    // LB_GETCURSEL gives -1 when nothing is selected; then OK does nothing and the dialog stays
    // open.
    if (current < 0 || static_cast<std::size_t>(current) >= chooser.names.size()) return;
    chooser.chosen = chooser.names[current];
    chooser.done = true;
}

LRESULT CALLBACK ChooserProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
    // WM_NCCREATE brings the Chooser passed to CreateWindowExW. Messages that come before it find
    // a null pointer and get default handling, as does WM_NCCREATE itself, which must return TRUE
    // for creation to go on.
    if (msg == WM_NCCREATE)
        ::SetWindowLongPtrW(window, GWLP_USERDATA,
                            reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams));
    auto* chooser = reinterpret_cast<Chooser*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (chooser) {
        switch (msg) {
        case WM_TIMER:
            if (wParam == kRefreshTimer) Refresh(*chooser);
            return 0;
        case WM_COMMAND:
            if (LOWORD(wParam) == IDOK || (LOWORD(wParam) == kList && HIWORD(wParam) == LBN_DBLCLK)) Choose(*chooser);
            if (LOWORD(wParam) == IDCANCEL) chooser->done = true;
            return 0;
        // Returning 0 keeps DefWindowProcW from destroying the window here; ChoosePortDialog does
        // that once its loop has ended.
        case WM_CLOSE:
            chooser->done = true;
            return 0;
        default:
            break;
        }
    }
    return ::DefWindowProcW(window, msg, wParam, lParam);
}

HWND Child(HWND parent, const wchar_t* cls, const wchar_t* text, DWORD style, int id, int x, int y, int w, int h) {
    HWND child = ::CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h, parent,
                                   reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
    ::SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(::GetStockObject(DEFAULT_GUI_FONT)), FALSE);
    return child;
}

}  // namespace

std::optional<std::string> ChoosePortDialog(HWND owner) {
    const auto instance = reinterpret_cast<HINSTANCE>(::GetWindowLongPtrW(owner, GWLP_HINSTANCE));
    WNDCLASSEXW cls{};
    cls.cbSize = sizeof cls;
    cls.lpfnWndProc = &ChooserProc;
    cls.hInstance = instance;
    cls.hCursor = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    cls.hbrBackground = ::GetSysColorBrush(COLOR_BTNFACE);
    cls.lpszClassName = kPortDialogClass;
    ::RegisterClassExW(&cls);  // fails harmlessly once it is registered

    Chooser chooser;
    RECT frame{0, 0, 600, 240};
    constexpr DWORD kStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU;
    ::AdjustWindowRectEx(&frame, kStyle, FALSE, WS_EX_DLGMODALFRAME);
    RECT over{};
    ::GetWindowRect(owner, &over);
    // The outer size, borders and caption included, centres the dialog: over an owner from 100 to
    // 900, a width of 606 starts at 100 + (800 - 606) / 2 = 197.
    const int width = frame.right - frame.left, height = frame.bottom - frame.top;
    chooser.window = ::CreateWindowExW(WS_EX_DLGMODALFRAME, kPortDialogClass, L"Port", kStyle,
                                       over.left + ((over.right - over.left) - width) / 2,
                                       over.top + ((over.bottom - over.top) - height) / 2, width, height, owner,
                                       nullptr, instance, &chooser);
    if (!chooser.window) return std::nullopt;
    // Without LBS_NOTIFY the list would send no LBN_DBLCLK, and a double click would not choose.
    chooser.list = Child(chooser.window, L"LISTBOX", L"", WS_TABSTOP | WS_BORDER | WS_VSCROLL | WS_HSCROLL | LBS_NOTIFY,
                         kList, 8, 8, 584, 184);
    ::SendMessageW(chooser.list, LB_SETHORIZONTALEXTENT, 2000, 0);
    Child(chooser.window, L"BUTTON", L"OK", WS_TABSTOP | BS_DEFPUSHBUTTON, IDOK, 408, 204, 88, 28);
    Child(chooser.window, L"BUTTON", L"Cancel", WS_TABSTOP | BS_PUSHBUTTON, IDCANCEL, 504, 204, 88, 28);
    Refresh(chooser);
    ::SetTimer(chooser.window, kRefreshTimer, kRefreshMs, nullptr);

    ::EnableWindow(owner, FALSE);
    ::ShowWindow(chooser.window, SW_SHOW);
    ::SetFocus(chooser.list);
    MSG msg;
    bool quit = false;
    while (!chooser.done) {
        if (::GetMessageW(&msg, nullptr, 0, 0) <= 0) {
            quit = true;
            break;
        }
        // Handles Tab between the controls, and turns Enter and Esc into the IDOK and IDCANCEL
        // commands that ChooserProc expects.
        if (::IsDialogMessageW(chooser.window, &msg)) continue;
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
    ::KillTimer(chooser.window, kRefreshTimer);
    ::EnableWindow(owner, TRUE);
    ::DestroyWindow(chooser.window);
    ::SetActiveWindow(owner);
    // This loop has taken the WM_QUIT meant for the whole thread, so it is posted again with its
    // exit code for the caller's loop to end too.
    if (quit) ::PostQuitMessage(static_cast<int>(msg.wParam));
    return chooser.chosen;
}

}  // namespace window_win32
