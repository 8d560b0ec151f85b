// The console core's face in a terminal: the board's lines and the tool's
// own ("[orba] ...") through the writer, keys through the key map, the
// window's message box as a line that waits for Enter while the port is
// still polled. Every rule of the console is the core's; this only shows
// and passes on. It runs on the platform's loop, waiting there on its
// input's descriptors, or looking at the input on a timer where there are
// none to wait on.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "console/ConsoleCore.h"
#include "console/ProgressMeter.h"
#include "console/ResetLine.h"
#include "console/WindowFace.h"
#include "platform/Loop.h"
#include "terminal/KeyMap.h"
#include "terminal/LogFile.h"
#include "terminal/TermInput.h"
#include "terminal/TermStatus.h"
#include "terminal/TermWriter.h"

namespace terminal {

struct TermSettings {
    // The input is a person at a terminal: keys through the key map,
    // dialogs wait for Enter. Otherwise bytes go to the board as they come
    // and dialogs are only told.
    bool interactive = true;
    // The end of input does not end the run.
    bool stay = false;
    // The download armed as soon as the console runs.
    bool start = false;
    std::optional<std::chrono::seconds> timeout;
    // COM1 is this port (as --port takes it, checked by the caller); empty:
    // COM1 as the device map says.
    std::string port;
    // The line Ctrl-T p pulses; none: the key says how to choose one.
    console::ResetLine reset = console::ResetLine::None;
    // How the board's lines are shown at the start; Ctrl-T t turns the
    // timestamps on in `stampsForm` (Wall unless the other was asked for).
    Stamps stamps = Stamps::Off;
    Stamps stampsForm = Stamps::Wall;
    bool hex = false;
    bool echo = false;
    // Appended to: what the terminal shows.
    std::optional<std::string> log;
    // The time now; the local clock unless a test gives its own.
    std::function<Arrival()> clock;
};

// The local time of day and a steady count of milliseconds.
Arrival LocalArrival();

class TerminalFace final : private console::WindowFace {
public:
    // How often the input is looked at when it cannot be waited on.
    static constexpr std::uint32_t kInputPollMs = 10;

    TerminalFace(TermSettings settings, TermWriter& writer, TermInput& input);
    ~TerminalFace() override;
    TerminalFace(const TerminalFace&) = delete;
    TerminalFace& operator=(const TerminalFace&) = delete;

    // Opens the port as the window does and runs until the run ends; the
    // exit status.
    int Run();
    // As Run, on a port another part of the program opened and hands over
    // with the bytes of a line it had begun (orba-flash --monitor).
    int RunOn(std::unique_ptr<console::BoardSession> session, std::string_view partialLine);
    console::ConsoleCore& Core() { return core_; }

private:
    int RunLoop();
    bool DoneAfterPass();
    void OnMessage(platform::Message& message);
    void PollInput();
    void LookAtInput();
    void ArrangeNextLook();
    void HandleInput(std::string_view bytes);
    void HandleCommand(Command command);
    void RequestQuit();
    void Finish(int status);
    void ShowHelp();
    void Toggled(std::string_view what, bool on);
    void PulseReset();
    Arrival Now();

    // The core's face.
    void ShowLine(std::string_view line) override;
    // The terminal's scrollback is the console: there is nothing to empty.
    bool HasLineLimit() override { return false; }
    int ConsoleLineCount() override { return linesShown_; }
    void ClearConsole() override {}
    void SetStatus(std::string_view text) override;
    // After each chunk of the board's bytes.
    void RepaintConsole() override;
    void ShowInformation(std::string_view text) override;
    // The terminal runs its own loop: the image goes as the port takes it.
    bool StreamsImage() const override { return true; }
    void StepProgress() override {}
    void ShowProgress(std::uint64_t sent, std::uint64_t total) override;
    void EnableStart(bool) override {}
    void EnableOpenFile(bool) override {}
    void ArmedChanged(bool armed) override;
    void CaptureChanged(bool on) override;
    void FocusConsole() override {}
    void CloseWindow() override;

    TermSettings settings_;
    TermWriter& writer_;
    TermInput& input_;
    platform::Loop& loop_;
    platform::WindowHandle window_ = 0;
    KeyMap keys_;
    std::optional<LogFile> log_;
    bool echo_ = false;
    // When the first byte of the line not yet ended came.
    std::optional<Arrival> lineArrival_;
    // Input after an Enter that answered a dialog, for the next look.
    std::string pending_;
    bool inputEnded_ = false;
    // The loop wakes the face when the input has something; otherwise (and
    // for input left over from a dialog) the timer looks.
    bool waiting_ = false;
    bool inputTimerOn_ = false;
    int openDialogs_ = 0;
    int linesShown_ = 0;
    // The download's progress line, as orba-flash's with a bar before it.
    console::ProgressMeter progress_{console::ProgressMeter::Mode::Terminal, std::string(kToolPrefix), true};
    std::uint64_t progressSent_ = 0;
    std::uint32_t progressStartTick_ = 0;
    bool done_ = false;
    int status_ = kEnded;
    // Last: it goes first, closing the port.
    console::ConsoleCore core_{*this};
};

}  // namespace terminal
