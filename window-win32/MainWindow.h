// The main window on Windows, in the system's own controls: the same form as
// the Qt window (buttons, status line, progress bar, console memo, message
// boxes), driven by the same console core. Handlers keep the Qt window's
// names; each hands its event to the core.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "console/ConsoleCore.h"
#include "console/Layout.h"
#include "console/TypedKey.h"
#include "console/WindowFace.h"

class TForm1 : private console::WindowFace {
public:
    // The window's class name, for a test program's FindWindowW.
    static constexpr const wchar_t* kClassName = L"OrbaMonitorWindow";
    // Control identifiers, as GetDlgCtrlID gives them.
    enum ControlId : int {
        kConnect = 101,
        kQuit,
        kLabel1,
        kMessage,
        kProgress,
        kPanel,
        kMemo,
        kLabel2,
        kOpenFile,
        kCloseFile,
    };

    // "Port…" in the window's system menu, as WM_SYSCOMMAND gives it (the
    // low four bits are the system's).
    static constexpr UINT kPortCommand = 0x0100;
    // "Reset board" beside it, and its line chosen in "Reset line".
    static constexpr UINT kResetCommand = 0x0110;
    static constexpr UINT kResetDtrCommand = 0x0120;
    static constexpr UINT kResetRtsCommand = 0x0130;

    // `port`, where given, is COM1 for this window (as --port takes it,
    // checked by the caller); otherwise the system's COM1.
    explicit TForm1(std::string_view port = {});
    ~TForm1() override;
    TForm1(const TForm1&) = delete;
    TForm1& operator=(const TForm1&) = delete;

    // Creates the window (which opens the port) and shows it centred.
    bool Create(HINSTANCE instance, int show);
    HWND Handle() const { return window_; }
    // Runs the message loop until the window is gone.
    int Run();

    // Published members.
    HWND Connect = nullptr;
    HWND Quit = nullptr;
    HWND Label1 = nullptr;
    HWND lblMessage = nullptr;
    HWND pBar1 = nullptr;
    HWND Panel1 = nullptr;
    HWND RxMemo = nullptr;
    HWND Label2 = nullptr;
    HWND btnOpenFile = nullptr;
    HWND btnCloseFile = nullptr;

    // Event handlers.
    void ConnectClick();
    void QuitClick();
    void FormCreate();
    void RxMemoKeyPress(char Key);
    void btnOpenFileClick();
    void btnCloseFileClick();
    // "Port…": the chooser, and a port chosen in it opened at once and kept
    // for the next start.
    void PortClick();
    // "Reset board": the chosen line pulsed by the console core, as
    // orba-term's Ctrl-T p; the line's choice is kept with the port.
    void ResetBoardClick();
    void ChooseResetLine(console::ResetLine line);
    console::ResetLine ResetLineChosen() const { return resetLine_; }

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK MemoProc(HWND memo, UINT msg, WPARAM wParam, LPARAM lParam, UINT_PTR id, DWORD_PTR self);
    LRESULT Handle(UINT msg, WPARAM wParam, LPARAM lParam);
    void BuildLayout();
    HWND MakeControl(const wchar_t* cls, DWORD style, int id, console::Control of, const wchar_t* text = nullptr);
    int Scaled(int pixels) const;
    void MemoTyped(wchar_t unit);
    // The lines shown since the last delivery go into the memo together.
    void FlushLines();
    // The focus back on the control that last had it (the memo at first).
    void RestoreFocus();

    // The console core's face.
    void ShowLine(std::string_view line) override;
    void RepaintConsole() override;
    int ConsoleLineCount() override;
    void ClearConsole() override;
    void SetStatus(std::string_view text) override;
    void ShowInformation(std::string_view text) override;
    void StepProgress() override;
    void EnableStart(bool enabled) override;
    void EnableOpenFile(bool enabled) override;
    void FocusConsole() override;
    void CloseWindow() override;

    HWND window_ = nullptr;
    int dpi_ = 96;
    HFONT font_ = nullptr;
    HFONT bigFont_ = nullptr;
    HBRUSH background_ = nullptr;
    std::wstring pending_;      // lines for the memo, not yet in it
    wchar_t highSurrogate_ = 0; // the first half of a typed character
    console::TypedKey keyDown_;  // the key whose character comes next
    HWND focused_ = nullptr;     // the control with the focus when the window went inactive
    // It makes the driver and takes its events.
    void ShowResetLine();

    console::ResetLine resetLine_ = console::ResetLine::None;
    console::ConsoleCore core_{*this};
};
