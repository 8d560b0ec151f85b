#include "terminal/TerminalFace.h"

#include <ctime>
#include <limits>
#include <string>
#include <utility>

#include "console/PortState.h"
#include "platform/EndingSignalsWatch.h"
#include "platform/Services.h"
#include "serial/SerialDrv.h"

namespace terminal {
namespace {

enum Timer : std::uint32_t { kInputTimer = 1, kDeadlineTimer = 2 };
enum Watch : std::uint32_t { kBytesWatch = 1 };

constexpr std::string_view kDialogSuffix = " (press Enter)";

bool IsEnter(char byte) { return byte == '\r' || byte == '\n'; }

constexpr std::string_view kBanner = "Ctrl-T q quits, Ctrl-T h shows the keys";

}  // namespace

Arrival LocalArrival() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
#ifdef _WIN32
    ::localtime_s(&local, &seconds);
#else
    ::localtime_r(&seconds, &local);
#endif
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    const auto steady = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    return {{local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(millis < 0 ? millis + 1000 : millis)},
            static_cast<std::uint64_t>(steady.count())};
}

TerminalFace::TerminalFace(TermSettings settings, TermWriter& writer, TermInput& input)
    : settings_(std::move(settings)), writer_(writer), input_(input), loop_(platform::SystemLoop()) {
    window_ = loop_.CreateHiddenWindow([this](platform::Message& message) { OnMessage(message); });
    if (!settings_.clock) settings_.clock = LocalArrival;
    if (settings_.stamps != Stamps::Off) settings_.stampsForm = settings_.stamps;
    writer_.SetStamps(settings_.stamps);
    writer_.SetHex(settings_.hex);
    echo_ = settings_.echo;
    if (settings_.log) log_.emplace(*settings_.log);
}

TerminalFace::~TerminalFace() {
    writer_.SetLog(nullptr);
    if (window_) loop_.DestroyWindow(window_);
}

// The log from the first line on; one that cannot be opened is told and
// the console goes on.
int TerminalFace::Run() {
    if (log_ && !log_->OpenProblem()) writer_.SetLog(&*log_);
    if (settings_.interactive) writer_.ToolLine(kBanner);
    if (log_ && log_->OpenProblem()) writer_.ToolLine(*log_->OpenProblem());
    if (!settings_.port.empty()) core_.UsePort(settings_.port);
    core_.Session().ReadAsBytesCome();
    core_.Start();
    if (!core_.Driver().IsOpen() && !settings_.interactive) return kPortNotOpened;
    if (settings_.start) HandleCommand(Command::Start);
    return RunLoop();
}

int TerminalFace::RunOn(std::unique_ptr<console::BoardSession> session, std::string_view partialLine) {
    if (log_ && !log_->OpenProblem()) writer_.SetLog(&*log_);
    if (settings_.interactive) writer_.ToolLine(kBanner);
    if (log_ && log_->OpenProblem()) writer_.ToolLine(*log_->OpenProblem());
    core_.AdoptPort(std::move(session), partialLine);
    return RunLoop();
}

int TerminalFace::RunLoop() {
    const InputDescriptors descriptors = input_.Descriptors();
    const platform::EndingSignalsWatch signalsWatch(loop_, [this] { Finish(kInterrupted); },
                                                    {[this] { return input_.EndingSignal(); }, descriptors.endingSignal});
    waiting_ = descriptors.bytes >= 0 && loop_.WatchReadable(window_, kBytesWatch, descriptors.bytes);
    // Before the first look: a dialog it opens needs the next.
    ArrangeNextLook();
    if (settings_.timeout)
        loop_.SetTimer(window_, kDeadlineTimer, static_cast<std::uint32_t>(settings_.timeout->count() * 1000));
    PollInput();
    loop_.RunMessageLoop([this] { return DoneAfterPass(); });
    loop_.KillTimer(window_, kInputTimer);
    loop_.KillTimer(window_, kDeadlineTimer);
    loop_.UnwatchReadable(window_, kBytesWatch);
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
    if (done_ || inputEnded_) return;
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

// Echoed keys are shown together, so a character's bytes show as one.
void TerminalFace::HandleInput(std::string_view bytes) {
    std::string echoed;
    const auto showEchoed = [&] {
        if (!echoed.empty()) writer_.Echo(std::exchange(echoed, {}));
    };
    for (std::size_t i = 0; i < bytes.size() && !done_; ++i) {
        const char byte = bytes[i];
        if (!settings_.interactive) {
            core_.KeyTyped(byte);
            if (echo_) echoed.push_back(byte);
            continue;
        }
        // A dialog is modal: it takes Enter and nothing else. The rest waits
        // until it has closed.
        if (openDialogs_ > 0) {
            if (!IsEnter(byte)) continue;
            --openDialogs_;
            pending_.assign(bytes.substr(i + 1));
            break;
        }
        const KeyAction action = keys_.Feed(byte);
        if (action.send) {
            core_.KeyTyped(*action.send);
            if (echo_) echoed.push_back(*action.send);
        }
        if (action.command != Command::None) {
            showEchoed();
            HandleCommand(action.command);
        }
    }
    showEchoed();
}

// The core refuses what a grey button would.
void TerminalFace::HandleCommand(Command command) {
    switch (command) {
    case Command::Start: core_.Arm(); return;
    case Command::OpenFile: core_.OpenCapture(); return;
    case Command::CloseFile: core_.CloseCapture(); return;
    case Command::Quit: RequestQuit(); return;
    case Command::Help: ShowHelp(); return;
    case Command::PulseReset: PulseReset(); return;
    case Command::SendBreak: core_.SendBreak(); return;
    case Command::ToggleDtr: core_.ToggleDtr(); return;
    case Command::ToggleRts: core_.ToggleRts(); return;
    case Command::ToggleTimestamps:
        writer_.SetStamps(writer_.StampsShown() == Stamps::Off ? settings_.stampsForm : Stamps::Off);
        Toggled("Timestamps", writer_.StampsShown() != Stamps::Off);
        return;
    case Command::ToggleHex:
        writer_.SetHex(!writer_.Hex());
        Toggled("Hex view", writer_.Hex());
        return;
    case Command::ToggleEcho:
        echo_ = !echo_;
        Toggled("Local echo", echo_);
        return;
    case Command::PortState: writer_.ToolLine(console::PortStateText(core_.State())); return;
    case Command::None: return;
    }
}

void TerminalFace::Toggled(std::string_view what, bool on) {
    writer_.ToolLine(std::string(what) + (on ? " on" : " off"));
}

void TerminalFace::PulseReset() {
    if (settings_.reset == console::ResetLine::None) {
        writer_.ToolLine("No reset line: start orba-term with --reset dtr or --reset rts");
        return;
    }
    core_.PulseReset(settings_.reset);
}

void TerminalFace::ShowHelp() {
    writer_.ToolLine("Keys go to the board; Ctrl-T then:");
    writer_.ToolLine("  s  Start: arm the download (os.hex.tmp)");
    writer_.ToolLine("  o  Open File: capture the console into ghc");
    writer_.ToolLine("  c  Close File: end the capture");
    writer_.ToolLine("  p  pulse the reset line (--reset dtr|rts) low for 100 ms");
    writer_.ToolLine("  b  send a break");
    writer_.ToolLine("  d  toggle DTR");
    writer_.ToolLine("  r  toggle RTS");
    writer_.ToolLine("  t  timestamps on or off");
    writer_.ToolLine("  x  hex view on or off");
    writer_.ToolLine("  e  local echo on or off");
    writer_.ToolLine("  L  the port's state");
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

Arrival TerminalFace::Now() { return settings_.clock(); }

// A line's time is when its first byte came: the chunk that ended the line
// before, or this one. The clock is read only while the times are shown.
void TerminalFace::RepaintConsole() {
    if (!lineArrival_ && writer_.StampsShown() != Stamps::Off && !core_.Dialogue().PartialLine().empty())
        lineArrival_ = Now();
}

void TerminalFace::ShowLine(std::string_view line) {
    if (writer_.StampsShown() == Stamps::Off)
        writer_.BoardLine(line);
    else
        writer_.BoardLine(line, lineArrival_ ? *lineArrival_ : Now());
    lineArrival_.reset();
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

// A transfer's first byte starts the line anew; the tick count wraps, the
// time since the start does not.
void TerminalFace::ShowProgress(std::uint64_t sent, std::uint64_t total) {
    const std::uint32_t now = loop_.GetTickCount();
    if (!progress_.Begun() || sent <= progressSent_) {
        progress_.Begin(total, 0);
        progressStartTick_ = now;
    }
    progressSent_ = sent;
    if (const std::optional<std::string> text = progress_.Due(sent, now - progressStartTick_)) writer_.Progress(*text);
}

void TerminalFace::ArmedChanged(bool armed) {
    if (armed) writer_.ToolLine("Start: armed, reset the board to download");
}

void TerminalFace::CaptureChanged(bool on) { writer_.ToolLine(on ? "Capture on: ghc" : "Capture off"); }

void TerminalFace::CloseWindow() { RequestQuit(); }

}  // namespace terminal
