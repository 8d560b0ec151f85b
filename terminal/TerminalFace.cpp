#include "terminal/TerminalFace.h"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

#include "platform/Services.h"
#include "serial/SerialDrv.h"

namespace terminal {
namespace {

enum Timer : std::uint32_t { kInputTimer = 1, kDeadlineTimer = 2 };
enum Watch : std::uint32_t { kBytesWatch = 1, kSignalWatch = 2 };

// The bar's redraw at most this often: a terminal over SSH is slow.
constexpr std::uint32_t kBarRedrawMs = 100;
constexpr int kBarWidth = 20;

constexpr std::string_view kDialogSuffix = " (press Enter)";

bool IsEnter(char byte) { return byte == '\r' || byte == '\n'; }

}  // namespace

TerminalFace::TerminalFace(TermSettings settings, TermWriter& writer, TermInput& input)
    : settings_(std::move(settings)), writer_(writer), input_(input), loop_(platform::SystemLoop()) {
    window_ = loop_.CreateHiddenWindow([this](platform::Message& message) { OnMessage(message); });
}

TerminalFace::~TerminalFace() {
    if (window_) loop_.DestroyWindow(window_);
}

int TerminalFace::Run() {
    if (settings_.interactive) writer_.ToolLine("Ctrl-T q quits, Ctrl-T h shows the keys");
    if (!settings_.port.empty()) core_.UsePort(settings_.port);
    core_.Start();
    if (!core_.Driver().IsOpen() && !settings_.interactive) return kPortNotOpened;
    if (settings_.start) HandleCommand(Command::Start);
    return RunLoop();
}

int TerminalFace::RunOn(std::unique_ptr<console::BoardSession> session, std::string_view partialLine) {
    if (settings_.interactive) writer_.ToolLine("Ctrl-T q quits, Ctrl-T h shows the keys");
    core_.AdoptPort(std::move(session), partialLine);
    return RunLoop();
}

int TerminalFace::RunLoop() {
    // Both or neither: a signal must wake the loop as a key does.
    const InputDescriptors descriptors = input_.Descriptors();
    waiting_ = descriptors.bytes >= 0 && descriptors.endingSignal >= 0 &&
               loop_.WatchReadable(window_, kSignalWatch, descriptors.endingSignal) &&
               loop_.WatchReadable(window_, kBytesWatch, descriptors.bytes);
    if (!waiting_) loop_.UnwatchReadable(window_, kSignalWatch);
    // Before the first look: a dialog it opens needs the next.
    ArrangeNextLook();
    if (settings_.timeout)
        loop_.SetTimer(window_, kDeadlineTimer, static_cast<std::uint32_t>(settings_.timeout->count() * 1000));
    PollInput();
    loop_.RunMessageLoop([this] { return DoneAfterPass(); });
    loop_.KillTimer(window_, kInputTimer);
    loop_.KillTimer(window_, kDeadlineTimer);
    loop_.UnwatchReadable(window_, kBytesWatch);
    loop_.UnwatchReadable(window_, kSignalWatch);
    writer_.EndProgress();
    return status_;
}

// Asked after each pass of the loop, before it waits again: the board's
// lines of the pass go out together.
bool TerminalFace::DoneAfterPass() {
    writer_.Flush();
    return done_;
}

void TerminalFace::OnMessage(platform::Message& message) {
    if (message.Msg == platform::kWmReadable) {
        PollInput();
        return;
    }
    if (message.Msg != platform::kWmTimer) return;
    if (message.WParam == kInputTimer) {
        PollInput();
    } else if (message.WParam == kDeadlineTimer) {
        loop_.KillTimer(window_, kDeadlineTimer);
        Finish(core_.Driver().DeviceGone() ? kPortLost : kEnded);
    }
}

void TerminalFace::PollInput() {
    LookAtInput();
    ArrangeNextLook();
}

// The timer runs while the input cannot be waited on, and while input left
// over from a dialog waits: no descriptor will say so.
void TerminalFace::ArrangeNextLook() {
    const bool wanted = !done_ && (!waiting_ || (!pending_.empty() && !inputEnded_));
    if (wanted == inputTimerOn_) return;
    inputTimerOn_ = wanted;
    if (wanted)
        loop_.SetTimer(window_, kInputTimer, kInputPollMs);
    else
        loop_.KillTimer(window_, kInputTimer);
}

void TerminalFace::LookAtInput() {
    if (done_) return;
    if (input_.EndingSignal() != 0) {
        Finish(kInterrupted);
        return;
    }
    if (inputEnded_) return;
    InputChunk chunk = input_.Read();
    pending_ += chunk.bytes;
    HandleInput(std::exchange(pending_, {}));
    if (!chunk.ended) return;
    inputEnded_ = true;
    // An ended input stays readable: waiting on it would never rest.
    if (waiting_) loop_.UnwatchReadable(window_, kBytesWatch);
    // A terminal that goes is a hang-up; a pipe's end is the end of the run
    // unless told to stay.
    if (settings_.interactive)
        Finish(kInterrupted);
    else if (!settings_.stay && !settings_.timeout)
        RequestQuit();
}

void TerminalFace::HandleInput(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size() && !done_; ++i) {
        const char byte = bytes[i];
        if (!settings_.interactive) {
            core_.KeyTyped(byte);
            continue;
        }
        // A dialog is modal: it takes Enter and nothing else. The rest waits
        // until it has closed.
        if (openDialogs_ > 0) {
            if (!IsEnter(byte)) continue;
            --openDialogs_;
            pending_.assign(bytes.substr(i + 1));
            return;
        }
        const KeyAction action = keys_.Feed(byte);
        if (action.send) core_.KeyTyped(*action.send);
        if (action.command != Command::None) HandleCommand(action.command);
    }
}

// The core refuses what a grey button would.
void TerminalFace::HandleCommand(Command command) {
    switch (command) {
    case Command::Start: core_.Arm(); return;
    case Command::OpenFile: core_.OpenCapture(); return;
    case Command::CloseFile: core_.CloseCapture(); return;
    case Command::Quit: RequestQuit(); return;
    case Command::Help: ShowHelp(); return;
    case Command::None: return;
    }
}

void TerminalFace::ShowHelp() {
    writer_.ToolLine("Keys go to the board; Ctrl-T then:");
    writer_.ToolLine("  s  Start: arm the download (os.hex.tmp)");
    writer_.ToolLine("  o  Open File: capture the console into ghc");
    writer_.ToolLine("  c  Close File: end the capture");
    writer_.ToolLine("  q  Quit");
    writer_.ToolLine("  h  this help (also ?)");
    writer_.ToolLine("  Ctrl-T  send one Ctrl-T");
}

// The core holds a quit asked for during a transfer and asks again through
// CloseWindow once it has ended.
void TerminalFace::RequestQuit() {
    if (core_.Quit()) Finish(kEnded);
}

void TerminalFace::Finish(int status) {
    if (done_) return;
    done_ = true;
    status_ = status;
}

void TerminalFace::ShowLine(std::string_view line) {
    writer_.BoardLine(line);
    if (linesShown_ < std::numeric_limits<int>::max()) ++linesShown_;
}

void TerminalFace::SetStatus(std::string_view text) { writer_.ToolLine(text); }

// The window's message box: the loop runs on (the port is polled, lines
// are shown) until Enter answers it. Without a terminal it is only told.
void TerminalFace::ShowInformation(std::string_view text) {
    if (!settings_.interactive) {
        writer_.ToolLine(text);
        return;
    }
    writer_.ToolLine(std::string(text) + std::string(kDialogSuffix));
    const int level = ++openDialogs_;
    loop_.RunMessageLoop([this, level] { return DoneAfterPass() || openDialogs_ < level; });
    if (openDialogs_ >= level) openDialogs_ = level - 1;
}

void TerminalFace::ShowProgress(std::uint64_t sent, std::uint64_t total) {
    const int percent = total == 0 ? 100 : static_cast<int>(std::min<std::uint64_t>(sent * 100 / total, 100));
    const std::uint32_t now = loop_.GetTickCount();
    if (lastBarDrawMs_ && now - *lastBarDrawMs_ < kBarRedrawMs && sent != total) return;
    lastBarDrawMs_ = now;
    const int filled = percent * kBarWidth / 100;
    std::string bar = "[";
    bar.append(static_cast<std::size_t>(filled), '#').append(static_cast<std::size_t>(kBarWidth - filled), '.');
    writer_.Progress(bar + "] " + std::to_string(percent) + "%");
}

void TerminalFace::ArmedChanged(bool armed) {
    if (armed) writer_.ToolLine("Start: armed, reset the board to download");
}

void TerminalFace::CaptureChanged(bool on) { writer_.ToolLine(on ? "Capture on: ghc" : "Capture off"); }

void TerminalFace::CloseWindow() { RequestQuit(); }

}  // namespace terminal
