#include "window-win32/MainWindow.h"

#include <commctrl.h>

#include <utility>

#include "console/DisplayText.h"
#include "console/Layout.h"
#include "console/Texts.h"
#include "console/TypedKey.h"
#include "window-win32/InfoBox.h"
#include "window-win32/PortDialog.h"
#include "window-win32/RememberedPort.h"

namespace {

std::wstring Widened(std::string_view latin1) {
    std::wstring out;
    out.reserve(latin1.size());
    for (char c : latin1) out.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
    return out;
}

constexpr COLORREF Rgb(const console::Colour& colour) {
    return RGB(colour.red, colour.green, colour.blue);
}
constexpr DWORD kWindowStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;

bool FontInstalled(const wchar_t* face) {
    LOGFONTW wanted{};
    wanted.lfCharSet = DEFAULT_CHARSET;
    lstrcpynW(wanted.lfFaceName, face, LF_FACESIZE);
    bool found = false;
    HDC screen = ::GetDC(nullptr);
    ::EnumFontFamiliesExW(
        screen, &wanted,
        [](const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) -> int {
            *reinterpret_cast<bool*>(found) = true;
            return 0;
        },
        reinterpret_cast<LPARAM>(&found), 0);
    ::ReleaseDC(nullptr, screen);
    return found;
}

// The window's font family; where it is not installed, a Korean monospace
// font takes its place (narrow enough for the layout's captions), then a
// common monospace one.
const wchar_t* WindowFontFace() {
    static const wchar_t* const face = [] {
        for (const wchar_t* candidate : {L"GulimChe", L"\uAD74\uB9BC\uCCB4", L"NanumGothicCoding", L"Consolas"})
            if (FontInstalled(candidate)) return candidate;
        return L"Courier New";
    }();
    return face;
}

HFONT WindowFont(int height, int weight) {
    return ::CreateFontW(-height, 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                         CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, FIXED_PITCH | FF_MODERN, WindowFontFace());
}

// What a key down says of the key, for the console's rule.
console::TypedKey KeyOfKeyDown(WPARAM vk) {
    console::TypedKey key;
    switch (vk) {
    case VK_RETURN: key.named = console::NamedKey::Return; break;
    case VK_BACK: key.named = console::NamedKey::Backspace; break;
    case VK_ESCAPE: key.named = console::NamedKey::Escape; break;
    case VK_TAB: key.named = console::NamedKey::Tab; break;
    default: break;
    }
    if (vk >= 'A' && vk <= 'Z') key.letter = static_cast<char>(vk);
    // AltGr is Ctrl and Alt together on Windows, and types text.
    key.ctrl = ::GetKeyState(VK_CONTROL) < 0 && ::GetKeyState(VK_MENU) >= 0;
    return key;
}

}  // namespace

TForm1::TForm1(std::string_view port) {
    if (!port.empty()) core_.UsePort(port);
}

// The core goes after the window; its driver closes the port, then the
// capture is closed.
TForm1::~TForm1() {
    if (window_) ::DestroyWindow(window_);
    if (font_) ::DeleteObject(font_);
    if (bigFont_) ::DeleteObject(bigFont_);
}

bool TForm1::Create(HINSTANCE instance, int show) {
    WNDCLASSEXW cls{};
    cls.cbSize = sizeof cls;
    cls.lpfnWndProc = &TForm1::WindowProc;
    cls.hInstance = instance;
    cls.hIcon = ::LoadIconW(instance, MAKEINTRESOURCEW(1));
    cls.hCursor = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    cls.hbrBackground = ::GetSysColorBrush(COLOR_BTNFACE);
    cls.lpszClassName = kClassName;
    if (!::RegisterClassExW(&cls)) return false;

    HDC screen = ::GetDC(nullptr);
    dpi_ = ::GetDeviceCaps(screen, LOGPIXELSX);
    ::ReleaseDC(nullptr, screen);

    RECT frame{0, 0, Scaled(console::kClientWidth), Scaled(console::kClientHeight)};
    ::AdjustWindowRectEx(&frame, kWindowStyle, FALSE, 0);
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    RECT work{};
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    const int left = work.left + ((work.right - work.left) - width) / 2;
    const int top = work.top + ((work.bottom - work.top) - height) / 2;
    const std::wstring title = Widened(console::kWindowTitle);
    window_ = ::CreateWindowExW(0, kClassName, title.c_str(), kWindowStyle, left, top, width, height, nullptr,
                                nullptr, instance, this);
    if (!window_) return false;
    // Outside the form, whose controls stay as specified.
    HMENU system = ::GetSystemMenu(window_, FALSE);
    ::AppendMenuW(system, MF_SEPARATOR, 0, nullptr);
    ::AppendMenuW(system, MF_STRING, kPortCommand, L"Port\u2026");
    ::AppendMenuW(system, MF_STRING, kResetCommand, L"Reset board");
    HMENU lines = ::CreatePopupMenu();
    ::AppendMenuW(lines, MF_STRING, kResetDtrCommand, L"DTR");
    ::AppendMenuW(lines, MF_STRING, kResetRtsCommand, L"RTS");
    ::AppendMenuW(system, MF_POPUP, reinterpret_cast<UINT_PTR>(lines), L"Reset line");
    resetLine_ = window_win32::RememberedResetLine();
    ShowResetLine();
    BuildLayout();
    // Before the window is first seen: the port is open (or not) and the
    // status says so.
    FormCreate();
    ::ShowWindow(window_, show);
    ::UpdateWindow(window_);
    ::SetFocus(RxMemo);
    return true;
}

int TForm1::Scaled(int pixels) const { return ::MulDiv(pixels, dpi_, 96); }

// At its place in the layout, scaled; with the layout's caption unless
// `text` is given.
HWND TForm1::MakeControl(const wchar_t* cls, DWORD style, int id, console::Control of, const wchar_t* text) {
    const console::Placed& placed = console::PlaceOf(of);
    const std::wstring caption = text ? std::wstring(text) : Widened(placed.caption);
    const console::Box& box = placed.box;
    const auto instance = reinterpret_cast<HINSTANCE>(::GetWindowLongPtrW(window_, GWLP_HINSTANCE));
    HWND control = ::CreateWindowExW(0, cls, caption.c_str(), WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | style,
                                     Scaled(box.left), Scaled(box.top), Scaled(box.width), Scaled(box.height),
                                     window_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
    ::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    return control;
}

// The places and captions are the layout's (console/Layout.h), at 96 dots
// per inch; the tab order is the creation order of the controls that take
// the focus.
void TForm1::BuildLayout() {
    using console::Control;
    constexpr DWORD kButton = WS_TABSTOP | BS_PUSHBUTTON;
    constexpr DWORD kLine = SS_LEFT | SS_NOPREFIX | SS_LEFTNOWORDWRAP;
    font_ = WindowFont(Scaled(console::kTextPixels), FW_NORMAL);
    bigFont_ = WindowFont(Scaled(console::kLogoPixels), FW_BOLD);
    Connect = MakeControl(L"BUTTON", kButton, kConnect, Control::Start);
    Quit = MakeControl(L"BUTTON", kButton, kQuit, Control::Quit);
    Label1 = MakeControl(L"STATIC", kLine, kLabel1, Control::OutputLabel);
    lblMessage = MakeControl(L"STATIC", kLine, kMessage, Control::Status);
    pBar1 = MakeControl(PROGRESS_CLASSW, 0, kProgress, Control::Progress);
    ::SendMessageW(pBar1, PBM_SETRANGE32, 0, 100);
    ::SendMessageW(pBar1, PBM_SETSTEP, 1, 0);
    Panel1 = MakeControl(L"STATIC", SS_ETCHEDFRAME, kPanel, Control::Panel);
    // The memo lies over the panel, inside its 1-pixel frame: a sibling, so
    // its notifications come to the window. It starts as one empty line.
    constexpr DWORD kMemoStyle = WS_TABSTOP | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN | ES_NOHIDESEL;
    RxMemo = MakeControl(L"EDIT", kMemoStyle, kMemo, Control::Console, L"\r\n");
    ::SendMessageW(RxMemo, EM_SETLIMITTEXT, 0, 0);
    ::SetWindowSubclass(RxMemo, &TForm1::MemoProc, 1, reinterpret_cast<DWORD_PTR>(this));
    Label2 = MakeControl(L"STATIC", SS_LEFT | SS_NOPREFIX, kLabel2, Control::Logo);
    ::SendMessageW(Label2, WM_SETFONT, reinterpret_cast<WPARAM>(bigFont_), FALSE);
    btnOpenFile = MakeControl(L"BUTTON", kButton, kOpenFile, Control::OpenFile);
    btnCloseFile = MakeControl(L"BUTTON", kButton, kCloseFile, Control::CloseFile);
    // The memo comes after Quit in the tab order, before the file buttons.
    ::SetWindowPos(RxMemo, Quit, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    ::SetWindowPos(Panel1, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

int TForm1::Run() {
    MSG msg;
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (window_ && ::IsDialogMessageW(window_, &msg)) continue;
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
    return 0;
}

LRESULT CALLBACK TForm1::WindowProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_NCCREATE) {
        auto* self = static_cast<TForm1*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        self->window_ = window;
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<TForm1*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!self) return ::DefWindowProcW(window, msg, wParam, lParam);
    return self->Handle(msg, wParam, lParam);
}

LRESULT TForm1::Handle(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_COMMAND:
        if (HIWORD(wParam) == BN_CLICKED) {
            switch (LOWORD(wParam)) {
            case kConnect: ConnectClick(); return 0;
            case kQuit: QuitClick(); return 0;
            case kOpenFile: btnOpenFileClick(); return 0;
            case kCloseFile: btnCloseFileClick(); return 0;
            default: break;
            }
        }
        break;
    case WM_SYSCOMMAND:
        switch (wParam & 0xFFF0) {
        case kPortCommand: PortClick(); return 0;
        case kResetCommand: ResetBoardClick(); return 0;
        case kResetDtrCommand: ChooseResetLine(console::ResetLine::Dtr); return 0;
        case kResetRtsCommand: ChooseResetLine(console::ResetLine::Rts); return 0;
        default: break;
        }
        break;
    case WM_CTLCOLORSTATIC: {
        const auto control = reinterpret_cast<HWND>(lParam);
        if (control == lblMessage || control == Label2) {
            const auto dc = reinterpret_cast<HDC>(wParam);
            ::SetTextColor(dc, Rgb(control == lblMessage ? console::kStatusColour : console::kLogoColour));
            ::SetBkColor(dc, ::GetSysColor(COLOR_BTNFACE));
            return reinterpret_cast<LRESULT>(::GetSysColorBrush(COLOR_BTNFACE));
        }
        break;
    }
    case WM_ACTIVATE:
        // As a dialog box does: the control that had the focus gets it back
        // when the window is active again (after "Port…", a message box,
        // another program), the console the first time. The window itself,
        // where the system would put it, takes no keys.
        if (LOWORD(wParam) == WA_INACTIVE) {
            if (HWND focus = ::GetFocus(); focus && ::IsChild(window_, focus)) focused_ = focus;
        } else if (!HIWORD(wParam)) {
            RestoreFocus();
        }
        return 0;
    case WM_SETFOCUS:
        RestoreFocus();
        return 0;
    case WM_CLOSE:
        // A close asked for during a transfer waits for its end.
        if (core_.HoldCloseDuringTransfer()) return 0;
        ::DestroyWindow(window_);
        return 0;
    case WM_DESTROY:
        ::RemoveWindowSubclass(RxMemo, &TForm1::MemoProc, 1);
        window_ = nullptr;
        ::PostQuitMessage(0);
        return 0;
    default:
        break;
    }
    return ::DefWindowProcW(window_, msg, wParam, lParam);
}

// Typed keys: each goes to the board as the console's rule says (its bytes
// before the memo shows it). The rule needs what the key is, which only
// WM_KEYDOWN tells, and what it typed, which the WM_CHAR that TranslateMessage
// made of that key down tells next.
LRESULT CALLBACK TForm1::MemoProc(HWND memo, UINT msg, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR selfPtr) {
    auto* self = reinterpret_cast<TForm1*>(selfPtr);
    switch (msg) {
    case WM_GETDLGCODE:
        return ::DefSubclassProc(memo, msg, wParam, lParam) & ~(DLGC_WANTTAB | DLGC_HASSETSEL);
    case WM_KEYDOWN:
        self->keyDown_ = KeyOfKeyDown(wParam);
        if (wParam == VK_TAB) {
            const bool back = ::GetKeyState(VK_SHIFT) < 0;
            if (HWND next = ::GetNextDlgTabItem(self->window_, memo, back)) ::SetFocus(next);
            return 0;
        }
        // Escape is the board's. A multi-line edit control that has been
        // asked for its dialog code (IsDialogMessage asks for every key)
        // closes its parent on Escape, as it would close a dialog box.
        if (wParam == VK_ESCAPE) return 0;
        break;
    case WM_KEYUP:
        self->keyDown_ = {};
        break;
    case WM_CHAR:
        self->FlushLines();  // typed text goes after the lines already received
        self->MemoTyped(static_cast<wchar_t>(wParam));
        // The edit control has nothing to show for these, and keeps no
        // tab in the console (Tab moves the focus).
        if (wParam == L'\t' || wParam == 0x1B) return 0;
        break;
    default:
        break;
    }
    return ::DefSubclassProc(memo, msg, wParam, lParam);
}

// One UTF-16 unit of what a key typed, completing the key that went down
// before it; a character outside the basic plane once both its halves
// have come. A character that came without a key (an input method's, one
// posted) is text alone.
void TForm1::MemoTyped(wchar_t unit) {
    char32_t cp = unit;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
        highSurrogate_ = unit;
        return;
    }
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
        if (!highSurrogate_) return;
        cp = 0x10000 + ((static_cast<char32_t>(highSurrogate_) - 0xD800) << 10) + (unit - 0xDC00);
    }
    highSurrogate_ = 0;
    console::TypedKey key = std::exchange(keyDown_, {});
    key.text = std::u32string(1, cp);
    for (const char byte : console::KeyBytes(key)) RxMemoKeyPress(byte);
}

void TForm1::RestoreFocus() {
    if (!focused_ || !::IsWindow(focused_) || !::IsWindowEnabled(focused_)) focused_ = RxMemo;
    ::SetFocus(focused_);
}

void TForm1::FormCreate() { core_.Start(); }

void TForm1::QuitClick() {
    if (core_.Quit() && window_) ::DestroyWindow(window_);
}

void TForm1::RxMemoKeyPress(char Key) { core_.KeyTyped(Key); }

void TForm1::ConnectClick() { core_.Arm(); }

void TForm1::btnOpenFileClick() { core_.OpenCapture(); }

void TForm1::btnCloseFileClick() { core_.CloseCapture(); }

// Kept only once it opened: a port that is not there does not replace one
// that works at the next start.
void TForm1::PortClick() {
    const std::optional<std::string> port = window_win32::ChoosePortDialog(window_);
    if (!port || !core_.ChoosePort(*port)) return;
    if (!window_win32::RememberPort(*port)) SetStatus(console::kPortNotKeptStatus);
}

void TForm1::ResetBoardClick() {
    if (resetLine_ != console::ResetLine::None) core_.PulseReset(resetLine_);
}

void TForm1::ChooseResetLine(console::ResetLine line) {
    resetLine_ = line;
    ShowResetLine();
    if (!window_win32::RememberResetLine(line)) SetStatus(console::kResetLineNotKeptStatus);
}

// Without a line there is nothing to pulse: "Reset board" is grey until one
// is chosen, and the chosen one is checked.
void TForm1::ShowResetLine() {
    HMENU system = ::GetSystemMenu(window_, FALSE);
    ::EnableMenuItem(system, kResetCommand,
                     MF_BYCOMMAND | (resetLine_ == console::ResetLine::None ? MF_GRAYED : MF_ENABLED));
    ::CheckMenuItem(system, kResetDtrCommand,
                    MF_BYCOMMAND | (resetLine_ == console::ResetLine::Dtr ? MF_CHECKED : MF_UNCHECKED));
    ::CheckMenuItem(system, kResetRtsCommand,
                    MF_BYCOMMAND | (resetLine_ == console::ResetLine::Rts ? MF_CHECKED : MF_UNCHECKED));
}

// --- the console core's face ---

void TForm1::ShowLine(std::string_view line) {
    if (pending_.empty()) {
        // Text typed by the user may have left the last line unterminated.
        const auto lines = ::SendMessageW(RxMemo, EM_GETLINECOUNT, 0, 0);
        const auto start = ::SendMessageW(RxMemo, EM_LINEINDEX, lines - 1, 0);
        if (::SendMessageW(RxMemo, EM_LINELENGTH, start, 0) > 0) pending_ = L"\r\n";
    }
    const std::u16string shown = console::DisplayTextUtf16(line);
    pending_.append(shown.begin(), shown.end());
    pending_.append(L"\r\n");
}

void TForm1::FlushLines() {
    if (pending_.empty()) return;
    const int end = ::GetWindowTextLengthW(RxMemo);
    ::SendMessageW(RxMemo, EM_SETSEL, end, end);
    ::SendMessageW(RxMemo, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(pending_.c_str()));
    ::SendMessageW(RxMemo, EM_SCROLLCARET, 0, 0);
    pending_.clear();
}

void TForm1::RepaintConsole() {
    FlushLines();
    ::UpdateWindow(RxMemo);
}

// Wrapped rows count; the empty row after the final line break does not.
int TForm1::ConsoleLineCount() {
    FlushLines();
    auto rows = static_cast<int>(::SendMessageW(RxMemo, EM_GETLINECOUNT, 0, 0));
    const auto start = ::SendMessageW(RxMemo, EM_LINEINDEX, rows - 1, 0);
    if (::SendMessageW(RxMemo, EM_LINELENGTH, start, 0) == 0) --rows;
    return rows;
}

void TForm1::ClearConsole() {
    pending_.clear();
    ::SetWindowTextW(RxMemo, L"");
}

void TForm1::SetStatus(std::string_view text) {
    ::SetWindowTextW(lblMessage, Widened(text).c_str());
    ::UpdateWindow(lblMessage);
}

// Modal: the message box's loop hands the driver its ticks, and the lines
// that arrive meanwhile reach the core from inside this call.
void TForm1::ShowInformation(std::string_view text) {
    FlushLines();
    ShowInfoBox(window_, Widened(text), Widened(console::kDialogTitle), Widened(console::kDialogButton));
}

void TForm1::StepProgress() {
    ::SendMessageW(pBar1, PBM_STEPIT, 0, 0);
    ::UpdateWindow(pBar1);
}

void TForm1::EnableStart(bool enabled) {
    // A disabled button keeps no focus: the keys typed next go to the memo.
    if (!enabled && ::GetFocus() == Connect) ::SetFocus(RxMemo);
    ::EnableWindow(Connect, enabled);
}

void TForm1::EnableOpenFile(bool enabled) { ::EnableWindow(btnOpenFile, enabled); }

void TForm1::FocusConsole() { ::SetFocus(RxMemo); }

void TForm1::CloseWindow() { QuitClick(); }
