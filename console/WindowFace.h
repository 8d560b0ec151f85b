// What the console core asks of the window it runs in: the Qt window on
// Linux, the native one on Windows, or a terminal. The core decides (what is shown, sent,
// captured, when the download is armed); the face only puts it on the
// screen and tells nothing back but what the screen holds.
#pragma once

#include <cstdint>
#include <string_view>

namespace console {

class WindowFace {
public:
    virtual ~WindowFace() = default;

    // A line the board printed, as its raw bytes: the face shows it as
    // DisplayText makes it, as the memo's new last line.
    virtual void ShowLine(std::string_view line) = 0;
    // After each delivery of bytes: the memo shows what came at once.
    virtual void RepaintConsole() = 0;
    // Lines as the memo shows them: each wrapped row counts.
    virtual int ConsoleLineCount() = 0;
    virtual void ClearConsole() = 0;
    // A face on the program's own loop (a terminal): the image goes as the
    // port takes it, the loop running between writes, and keys typed
    // meanwhile wait for its end. A window sends it a byte per driver send,
    // as it always has.
    virtual bool StreamsImage() const { return false; }
    // Whether the console is emptied at the core's line limit. A terminal's
    // scrollback is its console: there is nothing of ours to empty.
    virtual bool HasLineLimit() { return true; }

    // The status line's one line of text.
    virtual void SetStatus(std::string_view text) = 0;
    // The tool's message box ("Information", one default button "&Yes").
    // Modal: returns once the user has answered it; the port's polling runs
    // meanwhile, so the core may be called from inside this call.
    virtual void ShowInformation(std::string_view text) = 0;
    virtual void StepProgress() = 0;

    // The transfer's progress, as bytes sent of the bytes it sends; with
    // each step (a face draws one or the other).
    virtual void ShowProgress(std::uint64_t /*sent*/, std::uint64_t /*total*/) {}

    virtual void EnableStart(bool enabled) = 0;
    virtual void EnableOpenFile(bool enabled) = 0;
    // What those buttons mean, for a face that has none: the download armed
    // or not; the capture on or off. Told on each change.
    virtual void ArmedChanged(bool /*armed*/) {}
    virtual void CaptureChanged(bool /*on*/) {}
    // The platform's words about the port (an open that failed, its loss
    // and return), naming it as the user did. By default to standard error
    // after the program's name.
    virtual void PortNotice(std::string_view line);
    virtual void FocusConsole() = 0;
    // A close asked for during a transfer is due now: the window quits as
    // its Quit button would.
    virtual void CloseWindow() = 0;
};

}  // namespace console
