// Drives orba-monitor.exe the way a user would, from a program of its own
// under the same Wine: finds the window and its controls, reads their
// texts, types into the memo, clicks the buttons and answers the message
// boxes. One step per run, so a shell script can interleave the board's
// part; every wait is on a condition with a deadline.
//
//   orba-window-robot launch EXE [ARGS...]   start it, wait for its window
//   orba-window-robot controls               class, id, caption, box, enabled
//   orba-window-robot wait-status TEXT       until the status line says TEXT
//   orba-window-robot wait-memo TEXT         until the memo holds TEXT
//   orba-window-robot memo | status
//   orba-window-robot type TEXT              each character as a typed key
//   orba-window-robot click CAPTION
//   orba-window-robot enabled CAPTION        prints 1 or 0
//   orba-window-robot wait-enabled CAPTION 0|1
//   orba-window-robot answer TEXT            a box saying TEXT, answered
//   orba-window-robot no-box                 fails if a box is open
//   orba-window-robot ping-until-box TEXT    WM_NULL round trips until the box
//   orba-window-robot second-copy EXE        a second copy's status, then closes it
//   orba-window-robot choose-port NAME       "Port…" of the system menu (WM_SYSCOMMAND),
//                                            the line starting NAME chosen; prints the lines
//   orba-window-robot type-keys RECORD       the console's key table (tests/console/ConsoleKeys.h)
//                                            typed into the memo as a keyboard does (SendInput),
//                                            each key's bytes awaited in RECORD (what the board
//                                            received); prints a line a key, fails on any difference
//   orba-window-robot chooser-keys NAME      Escape in "Port…" closes only the chooser; Enter on
//                                            the line starting NAME chooses it; the memo has the
//                                            focus again after each
//   orba-window-robot close                  WM_CLOSE, until the process is gone
//   orba-window-robot screenshot FILE.bmp    the window as it is on the screen
//
// ORBA_ROBOT_TIMEOUT (seconds, default 60) bounds every wait.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "tests/console/ConsoleKeys.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr const wchar_t* kTitle = L"Monitoring(for Orba)";
constexpr const wchar_t* kClass = L"OrbaMonitorWindow";

std::wstring Wide(const std::string& s) {
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n > 0 ? n - 1 : 0), L'\0');
    if (n > 1) ::MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, out.data(), n);
    return out;
}

std::string Utf8(const std::wstring& s) {
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, s.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n > 0 ? n - 1 : 0), '\0');
    if (n > 1) ::WideCharToMultiByte(CP_UTF8, 0, s.c_str(), -1, out.data(), n, nullptr, nullptr);
    return out;
}

Clock::time_point Deadline() {
    const char* env = std::getenv("ORBA_ROBOT_TIMEOUT");
    const int seconds = env ? std::atoi(env) : 60;
    return Clock::now() + std::chrono::seconds(seconds > 0 ? seconds : 60);
}

// Polls `ready` every 10 ms until it holds or the deadline passes.
bool WaitFor(const std::function<bool()>& ready) {
    const auto deadline = Deadline();
    while (!ready()) {
        if (Clock::now() > deadline) return false;
        ::Sleep(10);
    }
    return true;
}

// WM_GETTEXT, with a time-out: a window that does not answer fails the step
// instead of hanging it.
std::wstring Text(HWND window) {
    DWORD_PTR length = 0;
    if (!::SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &length)) return L"<no answer>";
    std::wstring text(length + 1, L'\0');
    DWORD_PTR copied = 0;
    ::SendMessageTimeoutW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()), SMTO_ABORTIFHUNG,
                          5000, &copied);
    text.resize(copied);
    return text;
}

std::wstring ClassOf(HWND window) {
    wchar_t name[64] = {};
    ::GetClassNameW(window, name, 64);
    return name;
}

HWND MainWindow() { return ::FindWindowW(kClass, kTitle); }

std::vector<HWND> Children(HWND parent) {
    std::vector<HWND> out;
    ::EnumChildWindows(
        parent,
        [](HWND child, LPARAM all) -> BOOL {
            reinterpret_cast<std::vector<HWND>*>(all)->push_back(child);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&out));
    return out;
}

HWND Control(HWND main, const std::wstring& cls, const std::wstring& caption = L"") {
    for (HWND child : Children(main))
        if (_wcsicmp(ClassOf(child).c_str(), cls.c_str()) == 0 && (caption.empty() || Text(child) == caption))
            return child;
    return nullptr;
}

// The status line: the label under "Output Message".
HWND StatusLine(HWND main) {
    HWND label1 = Control(main, L"Static", L"Output Message");
    if (!label1) return nullptr;
    RECT below{};
    ::GetWindowRect(label1, &below);
    for (HWND child : Children(main)) {
        RECT box{};
        ::GetWindowRect(child, &box);
        if (ClassOf(child) == L"Static" && box.left == below.left && box.top > below.bottom - 1 &&
            box.top < below.bottom + 40)
            return child;
    }
    return nullptr;
}

DWORD ProcessOf(HWND window) {
    DWORD pid = 0;
    ::GetWindowThreadProcessId(window, &pid);
    return pid;
}

// A message box of process `pid` (a dialog titled "Information").
HWND InfoBox(DWORD pid) {
    struct Search {
        DWORD pid;
        HWND found;
    } search{pid, nullptr};
    ::EnumWindows(
        [](HWND window, LPARAM param) -> BOOL {
            auto* s = reinterpret_cast<Search*>(param);
            if (ClassOf(window) == L"#32770" && ProcessOf(window) == s->pid && ::IsWindowVisible(window) &&
                Text(window) == L"Information") {
                s->found = window;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

std::wstring BoxText(HWND box) {
    HWND text = ::GetDlgItem(box, 0xFFFF);  // the message's static
    return text ? Text(text) : L"";
}

int Fail(const std::string& why) {
    std::fprintf(stdout, "robot: %s\n", why.c_str());
    std::fflush(stdout);
    return 1;
}

HWND NeedMain() {
    HWND main = nullptr;
    WaitFor([&] { return (main = MainWindow()) != nullptr; });
    return main;
}

int Launch(const std::vector<std::string>& args) {
    std::wstring command;
    for (const std::string& arg : args) command += L"\"" + Wide(arg) + L"\" ";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return Fail("cannot start " + args[0]);
    HWND main = nullptr;
    const bool shown = WaitFor([&] {
        main = MainWindow();
        return main && ProcessOf(main) == process.dwProcessId && ::IsWindowVisible(main);
    });
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    if (!shown) return Fail("no window");
    std::printf("%lu\n", process.dwProcessId);
    return 0;
}

int ListControls(HWND main) {
    RECT client{};
    ::GetClientRect(main, &client);
    std::printf("window \"%s\" client %ldx%ld\n", Utf8(Text(main)).c_str(), client.right, client.bottom);
    for (HWND child : Children(main)) {
        RECT box{};
        ::GetWindowRect(child, &box);
        ::MapWindowPoints(nullptr, main, reinterpret_cast<POINT*>(&box), 2);
        std::string text = Utf8(Text(child));
        if (text.size() > 40) text = text.substr(0, 40) + "...";
        for (char& c : text)
            if (c == '\r' || c == '\n') c = '|';
        std::printf("%s id=%d at %ld,%ld size %ldx%ld %s \"%s\"\n", Utf8(ClassOf(child)).c_str(),
                    ::GetDlgCtrlID(child), box.left, box.top, box.right - box.left, box.bottom - box.top,
                    ::IsWindowEnabled(child) ? "enabled" : "disabled", text.c_str());
    }
    return 0;
}

// Round trips of WM_NULL to the window while the transfer runs, until the
// box saying `text` opens: how long the window takes to answer.
int PingUntilBox(HWND main, const std::wstring& text) {
    const DWORD pid = ProcessOf(main);
    std::vector<double> times;
    int unanswered = 0;
    const auto deadline = Deadline();
    HWND box = nullptr;
    while (!(box = InfoBox(pid))) {
        if (Clock::now() > deadline) return Fail("no box");
        const auto start = Clock::now();
        DWORD_PTR result = 0;
        if (!::SendMessageTimeoutW(main, WM_NULL, 0, 0, SMTO_NORMAL, 5000, &result)) ++unanswered;
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        ::Sleep(5);
    }
    if (BoxText(box) != text) return Fail("the box says \"" + Utf8(BoxText(box)) + "\"");
    std::sort(times.begin(), times.end());
    if (times.empty()) return Fail("no ping went out");
    const auto at = [&](double q) { return times[static_cast<std::size_t>(q * static_cast<double>(times.size() - 1))]; };
    std::printf("pings=%zu unanswered=%d median_ms=%.2f p95_ms=%.2f max_ms=%.2f\n", times.size(), unanswered, at(0.5),
                at(0.95), times.back());
    return 0;
}

// The window's frame as the screen shows it, as a 24-bit BMP.
int Screenshot(HWND main, const std::wstring& path) {
    ::SetForegroundWindow(main);
    ::RedrawWindow(main, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    RECT box{};
    ::GetWindowRect(main, &box);
    const int width = box.right - box.left;
    const int height = box.bottom - box.top;
    HDC screen = ::GetDC(nullptr);
    HDC memory = ::CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;  // bottom-up, as BMP files are
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = ::CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = ::SelectObject(memory, bitmap);
    ::BitBlt(memory, 0, 0, width, height, screen, box.left, box.top, SRCCOPY);
    ::GdiFlush();
    const DWORD stride = static_cast<DWORD>((width * 3 + 3) & ~3);
    const DWORD size = stride * static_cast<DWORD>(height);
    BITMAPFILEHEADER file{};
    file.bfType = 0x4D42;
    file.bfOffBits = sizeof file + sizeof info.bmiHeader;
    file.bfSize = file.bfOffBits + size;
    FILE* out = _wfopen(path.c_str(), L"wb");
    bool ok = out && std::fwrite(&file, sizeof file, 1, out) == 1 &&
              std::fwrite(&info.bmiHeader, sizeof info.bmiHeader, 1, out) == 1 && std::fwrite(bits, size, 1, out) == 1;
    if (out) ok = std::fclose(out) == 0 && ok;
    ::SelectObject(memory, old);
    ::DeleteObject(bitmap);
    ::DeleteDC(memory);
    ::ReleaseDC(nullptr, screen);
    return ok ? 0 : Fail("cannot write the picture");
}

// --- typing as a keyboard does: SendInput to the foreground window ---

INPUT KeyEvent(WORD vk, bool up) {
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = vk;
    in.ki.wScan = static_cast<WORD>(::MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
    in.ki.dwFlags = (up ? KEYEVENTF_KEYUP : 0) | (vk == VK_DELETE ? KEYEVENTF_EXTENDEDKEY : 0);
    return in;
}

INPUT UnicodeEvent(wchar_t unit, bool up) {
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wScan = unit;
    in.ki.dwFlags = KEYEVENTF_UNICODE | (up ? KEYEVENTF_KEYUP : 0);
    return in;
}

// The key with its modifiers held around it. A character with a key of
// its own on the layout is typed on that key (with Shift where the layout
// needs it); any other character as the keyboard's Unicode packets, a
// unit each.
bool Press(const consolekeys::Row& row) {
    std::vector<INPUT> events;
    WORD vk = 0;
    bool shift = row.shift;
    switch (row.key) {
    case consolekeys::Key::Return: vk = VK_RETURN; break;
    case consolekeys::Key::Escape: vk = VK_ESCAPE; break;
    case consolekeys::Key::Backspace: vk = VK_BACK; break;
    case consolekeys::Key::Delete: vk = VK_DELETE; break;
    case consolekeys::Key::Tab: vk = VK_TAB; break;
    case consolekeys::Key::Character: {
        if (row.character > 0xFFFF) break;
        const SHORT scan = ::VkKeyScanW(static_cast<wchar_t>(row.character));
        if (scan == -1 || (HIBYTE(scan) & ~1) != 0) break;  // not on a key, or needs more than Shift
        vk = LOBYTE(scan);
        shift = shift || (HIBYTE(scan) & 1) != 0;
        break;
    }
    }
    if (vk == 0) {
        if (row.shift || row.ctrl) return false;
        std::wstring units;
        if (row.character > 0xFFFF) {
            const char32_t v = row.character - 0x10000;
            units = {static_cast<wchar_t>(0xD800 + (v >> 10)), static_cast<wchar_t>(0xDC00 + (v & 0x3FF))};
        } else {
            units = {static_cast<wchar_t>(row.character)};
        }
        for (wchar_t unit : units) {
            events.push_back(UnicodeEvent(unit, false));
            events.push_back(UnicodeEvent(unit, true));
        }
    } else {
        if (row.ctrl) events.push_back(KeyEvent(VK_CONTROL, false));
        if (shift) events.push_back(KeyEvent(VK_SHIFT, false));
        events.push_back(KeyEvent(vk, false));
        events.push_back(KeyEvent(vk, true));
        if (shift) events.push_back(KeyEvent(VK_SHIFT, true));
        if (row.ctrl) events.push_back(KeyEvent(VK_CONTROL, true));
    }
    return ::SendInput(static_cast<UINT>(events.size()), events.data(), sizeof(INPUT)) == events.size();
}

HWND FocusOf(HWND window) {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    return ::GetGUIThreadInfo(::GetWindowThreadProcessId(window, nullptr), &info) ? info.hwndFocus : nullptr;
}

bool Alive(HWND main, HANDLE process) {
    return ::IsWindow(main) && ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
}

std::string ReadAll(const std::wstring& path) {
    std::string bytes;
    if (FILE* in = _wfopen(path.c_str(), L"rb")) {
        char chunk[4096];
        std::size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, in)) > 0) bytes.append(chunk, n);
        std::fclose(in);
    }
    return bytes;
}

std::string Hex(const std::string& bytes) {
    std::string out;
    char two[4];
    for (unsigned char b : bytes) {
        std::snprintf(two, sizeof two, "%s%02x", out.empty() ? "" : " ", b);
        out += two;
    }
    return out.empty() ? "-" : out;
}

// The window in front, its memo holding the focus as the window gives it
// back on activation.
bool BringToFront(HWND main) {
    ::SetForegroundWindow(main);
    return WaitFor([&] { return ::GetForegroundWindow() == main; });
}

// One key at a time: its bytes (the whole record so far) awaited in the
// record, or the focus where the table puts it, before the next goes.
int TypeKeys(HWND main, HWND memo, const std::wstring& record) {
    HWND after = Control(main, L"Button", L"Open File");
    HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, ProcessOf(main));
    if (!after || !process) return Fail("no Open File button, or no process");
    if (!BringToFront(main)) return Fail("the window does not come to the front");
    if (!WaitFor([&] { return FocusOf(main) == memo; })) return Fail("the memo does not have the focus");
    const std::string before = ReadAll(record);
    std::string expected = before;
    int failures = 0;
    std::printf("%-36s %-14s %-14s %s\n", "key", "sent", "received", "focus, window");
    for (const consolekeys::Row& row : consolekeys::Table()) {
        if (!Press(row)) {
            std::printf("%-36s cannot be typed here\n", row.name.c_str());
            ++failures;
            continue;
        }
        expected += row.sent;
        HWND wantFocus = row.focusInConsole ? memo : after;
        std::string got;
        WaitFor([&] {
            if (!Alive(main, process)) return true;
            got = ReadAll(record);
            return got.size() >= expected.size() && FocusOf(main) == wantFocus;
        });
        const std::string received = got.size() >= expected.size() - row.sent.size()
                                         ? got.substr(expected.size() - row.sent.size())
                                         : std::string();
        const bool alive = Alive(main, process);
        const bool focused = alive && FocusOf(main) == wantFocus;
        const bool ok = got == expected && focused;
        std::printf("%-36s %-14s %-14s %s, %s%s\n", row.name.c_str(), Hex(row.sent).c_str(), Hex(received).c_str(),
                    focused ? "as expected" : "elsewhere", alive ? "open" : "GONE", ok ? "" : "  <-- differs");
        std::fflush(stdout);
        if (!ok) ++failures;
        if (!alive) break;
        expected = got;  // each key is judged on its own bytes
    }
    ::CloseHandle(process);
    return failures == 0 ? 0 : Fail(std::to_string(failures) + " key(s) differ from the table");
}

}  // namespace

// The port chooser of process `pid`, once visible.
HWND PortChooser(DWORD pid) {
    HWND found = nullptr;
    for (HWND w = ::FindWindowExW(nullptr, nullptr, L"OrbaPortDialog", nullptr); w && !found;
         w = ::FindWindowExW(nullptr, w, L"OrbaPortDialog", nullptr))
        if (ProcessOf(w) == pid && ::IsWindowVisible(w)) found = w;
    return found;
}

// Posted: the chooser is modal, and the robot must go on to answer it.
int ChoosePort(HWND main, DWORD pid, const std::wstring& name) {
    constexpr WPARAM kPortCommand = 0x0100;
    ::PostMessageW(main, WM_SYSCOMMAND, kPortCommand, 0);
    HWND chooser = nullptr;
    if (!WaitFor([&] { return (chooser = PortChooser(pid)) != nullptr; })) return Fail("no port chooser");
    HWND list = Control(chooser, L"ListBox");
    HWND ok = Control(chooser, L"Button", L"OK");
    if (!list || !ok) return Fail("the chooser has no list or no OK");
    DWORD_PTR count = 0;
    WaitFor([&] { return ::SendMessageTimeoutW(list, LB_GETCOUNT, 0, 0, SMTO_ABORTIFHUNG, 5000, &count) && count > 0; });
    for (DWORD_PTR i = 0; i < count; ++i) {
        DWORD_PTR length = 0;
        ::SendMessageTimeoutW(list, LB_GETTEXTLEN, i, 0, SMTO_ABORTIFHUNG, 5000, &length);
        std::wstring line(length + 1, L'\0');
        DWORD_PTR copied = 0;
        ::SendMessageTimeoutW(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(line.data()), SMTO_ABORTIFHUNG, 5000,
                              &copied);
        line.resize(copied);
        std::printf("%s\n", Utf8(line).c_str());
    }
    DWORD_PTR row = static_cast<DWORD_PTR>(LB_ERR);
    ::SendMessageTimeoutW(list, LB_FINDSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(name.c_str()),
                          SMTO_ABORTIFHUNG, 5000, &row);
    if (static_cast<LRESULT>(row) == LB_ERR) return Fail("no line starts with " + Utf8(name));
    DWORD_PTR ignored = 0;
    ::SendMessageTimeoutW(list, LB_SETCURSEL, row, 0, SMTO_ABORTIFHUNG, 5000, &ignored);
    ::PostMessageW(ok, BM_CLICK, 0, 0);
    if (!WaitFor([&] { return !::IsWindow(chooser); })) return Fail("the chooser stayed open");
    return 0;
}

// "Port…" opened, then keys as a keyboard types them: Escape closes the
// chooser and leaves the window (open, usable, on its port); Enter on the
// line starting `name` chooses it, as OK does. Either way the keys typed
// next go to the memo again.
int ChooserKeys(HWND main, HWND memo, DWORD pid, const std::wstring& name) {
    constexpr WPARAM kPortCommand = 0x0100;
    const auto open = [&]() -> HWND {
        ::PostMessageW(main, WM_SYSCOMMAND, kPortCommand, 0);
        HWND chooser = nullptr;
        WaitFor([&] { return (chooser = PortChooser(pid)) != nullptr && ::GetForegroundWindow() == chooser; });
        return chooser;
    };
    const auto press = [](consolekeys::Key key) {
        consolekeys::Row row;
        row.key = key;
        return Press(row);
    };
    HWND chooser = open();
    if (!chooser) return Fail("no port chooser in front");
    if (!press(consolekeys::Key::Escape)) return Fail("cannot type Escape");
    if (!WaitFor([&] { return !::IsWindow(chooser); })) return Fail("Escape left the chooser open");
    if (!::IsWindow(main) || !::IsWindowEnabled(main)) return Fail("Escape in the chooser closed or disabled the window");
    if (!WaitFor([&] { return FocusOf(main) == memo; })) return Fail("after Escape the memo has not the focus again");
    std::printf("Escape: the chooser closed, the window open, the focus back in the memo\n");

    chooser = open();
    if (!chooser) return Fail("no port chooser in front, the second time");
    HWND list = Control(chooser, L"ListBox");
    DWORD_PTR row = static_cast<DWORD_PTR>(LB_ERR);
    WaitFor([&] {
        return ::SendMessageTimeoutW(list, LB_FINDSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(name.c_str()),
                                     SMTO_ABORTIFHUNG, 5000, &row) &&
               static_cast<LRESULT>(row) != LB_ERR;
    });
    if (static_cast<LRESULT>(row) == LB_ERR) return Fail("no line starts with " + Utf8(name));
    DWORD_PTR ignored = 0;
    ::SendMessageTimeoutW(list, LB_SETCURSEL, row, 0, SMTO_ABORTIFHUNG, 5000, &ignored);
    if (!press(consolekeys::Key::Return)) return Fail("cannot type Enter");
    if (!WaitFor([&] { return !::IsWindow(chooser); })) return Fail("Enter left the chooser open");
    if (!::IsWindow(main)) return Fail("Enter in the chooser closed the window");
    if (!WaitFor([&] { return FocusOf(main) == memo; })) return Fail("after Enter the memo has not the focus again");
    std::printf("Enter: the chooser closed on its choice, the focus back in the memo\n");
    return 0;
}

int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(Utf8(argv[i]));
    if (args.empty()) return Fail("no step");
    const std::string step = args[0];
    const std::wstring arg = args.size() > 1 ? Wide(args[1]) : L"";

    if (step == "launch") return Launch({args.begin() + 1, args.end()});
    if (step == "second-copy") {
        HWND first = NeedMain();
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        std::wstring command = L"\"" + arg + L"\"";
        if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                              &process))
            return Fail("cannot start the second copy");
        HWND second = nullptr;
        WaitFor([&] {
            second = nullptr;
            for (HWND w = ::FindWindowExW(nullptr, nullptr, kClass, kTitle); w;
                 w = ::FindWindowExW(nullptr, w, kClass, kTitle))
                if (w != first && ProcessOf(w) == process.dwProcessId && ::IsWindowVisible(w)) second = w;
            return second != nullptr;
        });
        if (!second) return Fail("no second window");
        HWND status = StatusLine(second);
        std::printf("%s\n", status ? Utf8(Text(status)).c_str() : "<no status line>");
        ::PostMessageW(second, WM_CLOSE, 0, 0);
        const bool gone = ::WaitForSingleObject(process.hProcess, 30000) == WAIT_OBJECT_0;
        ::CloseHandle(process.hThread);
        ::CloseHandle(process.hProcess);
        return gone ? 0 : Fail("the second copy did not close");
    }

    HWND main = NeedMain();
    if (!main) return Fail("no window");
    if (step == "controls") return ListControls(main);
    if (step == "status" || step == "wait-status") {
        HWND status = StatusLine(main);
        if (!status) return Fail("no status line");
        if (step == "status") return std::printf("%s\n", Utf8(Text(status)).c_str()), 0;
        if (WaitFor([&] { return Text(status) == arg; })) return 0;
        return Fail("the status says \"" + Utf8(Text(status)) + "\"");
    }
    HWND memo = Control(main, L"Edit");
    if (!memo) return Fail("no memo");
    if (step == "memo") return std::printf("%s", Utf8(Text(memo)).c_str()), 0;
    if (step == "wait-memo") {
        if (WaitFor([&] { return Text(memo).find(arg) != std::wstring::npos; })) return 0;
        return Fail("the memo holds \"" + Utf8(Text(memo)) + "\"");
    }
    if (step == "type") {
        // As typing does after TranslateMessage: a WM_CHAR per character.
        for (wchar_t c : arg) ::PostMessageW(memo, WM_CHAR, c, 1);
        return 0;
    }
    if (step == "type-keys") return TypeKeys(main, memo, arg);
    if (step == "click" || step == "enabled" || step == "wait-enabled") {
        HWND button = Control(main, L"Button", arg);
        if (!button) return Fail("no button \"" + args[1] + "\"");
        if (step == "enabled") return std::printf("%d\n", ::IsWindowEnabled(button) ? 1 : 0), 0;
        if (step == "wait-enabled") {
            const bool wanted = args.size() > 2 && args[2] == "1";
            if (WaitFor([&] { return (::IsWindowEnabled(button) != FALSE) == wanted; })) return 0;
            return Fail("\"" + args[1] + "\" is " + (wanted ? "disabled" : "enabled"));
        }
        // Posted: a click that opens a modal box does not hold the robot.
        ::PostMessageW(button, BM_CLICK, 0, 0);
        return 0;
    }
    const DWORD pid = ProcessOf(main);
    if (step == "answer") {
        HWND box = nullptr;
        if (!WaitFor([&] { return (box = InfoBox(pid)) != nullptr; })) return Fail("no box");
        const std::wstring said = BoxText(box);
        HWND yes = ::GetDlgItem(box, IDOK);
        const std::wstring caption = yes ? Text(yes) : L"";
        ::PostMessageW(yes ? yes : box, BM_CLICK, 0, 0);
        WaitFor([&] { return !::IsWindow(box); });
        if (said != arg) return Fail("the box says \"" + Utf8(said) + "\"");
        if (caption != L"&Yes") return Fail("the box's button is \"" + Utf8(caption) + "\"");
        return 0;
    }
    if (step == "no-box") {
        HWND box = InfoBox(pid);
        return box ? Fail("a box is open: \"" + Utf8(BoxText(box)) + "\"") : 0;
    }
    if (step == "ping-until-box") return PingUntilBox(main, arg);
    if (step == "choose-port") return ChoosePort(main, pid, arg);
    if (step == "chooser-keys") return ChooserKeys(main, memo, pid, arg);
    if (step == "close") {
        HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
        ::PostMessageW(main, WM_CLOSE, 0, 0);
        const bool gone = process && ::WaitForSingleObject(process, 30000) == WAIT_OBJECT_0;
        if (process) ::CloseHandle(process);
        return gone ? 0 : Fail("the window did not close");
    }
    if (step == "screenshot") return Screenshot(main, arg);
    return Fail("unknown step " + step);
}
