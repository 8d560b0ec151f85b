#include "flash/FlashRun.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "download/ImageTransfer.h"
#include "platform/EndingSignals.h"
#include "platform/EndingSignalsWatch.h"
#include "serial/SerialDrv.h"
#include "platform/PortNames.h"

namespace flash {
namespace {

enum Timer : std::uint32_t { kDeadlineTimer = 1 };

}  // namespace

FlashRun::FlashRun(FlashOptions options, bool stderrIsTerminal, std::ostream& out, bool stdoutIsTerminal,
                   std::ostream& err)
    : FlashRun(std::move(options), std::make_unique<StreamView>(stderrIsTerminal, out, stdoutIsTerminal, err)) {}

FlashRun::FlashRun(FlashOptions options, std::unique_ptr<RunView> view)
    : options_(std::move(options)), ownView_(std::move(view)), view_(*ownView_), loop_(platform::SystemLoop()) {
    Init();
}

FlashRun::FlashRun(FlashOptions options, RunView& view)
    : options_(std::move(options)), view_(view), loop_(platform::SystemLoop()) {
    Init();
}

void FlashRun::Init() {
    report_.port = options_.port;
    report_.image = options_.image;
    window_ = loop_.CreateHiddenWindow([this](platform::Message& message) { OnTimer(message); });
}

FlashRun::~FlashRun() {
    if (window_) loop_.DestroyWindow(window_);
}

void FlashRun::OnTimer(platform::Message& message) {
    if (message.Msg != platform::kWmTimer) return;
    switch (message.WParam) {
    case kDeadlineTimer:
        loop_.KillTimer(window_, kDeadlineTimer);
        DeadlinePassed();
        return;
    }
}

void FlashRun::DeadlinePassed() {
    if (session_ && session_->Driver().DeviceGone())
        Finish(kPortLost,
               options_.port + " was lost and is not back after " + std::to_string(options_.timeout.count()) + " s");
    else if (streaming_)
        Finish(kTimedOut, "the transfer did not end within " + std::to_string(options_.timeout.count()) + " s");
    else if (transferDone_)
        Finish(kTimedOut, "no completion from the board within " + std::to_string(options_.timeout.count()) + " s");
    else
        Finish(kTimedOut, "no prompt from the board within " + std::to_string(options_.timeout.count()) + " s");
}

ExitStatus FlashRun::Run() {
    if (Begin()) loop_.RunMessageLoop([this] { return finished_; });
    const ExitStatus status = End();
    platform::EndingSignals::PortReleased();
    return status;
}

bool FlashRun::Begin() {
    start_ = Clock::now();
    deadline_ = start_ + options_.timeout;
    if (!CheckImage() || !OpenPort()) return false;
    engine_.Arm();
    view_.State("armed");
    Say(options_.reset == ResetLine::None ? "armed: reset the board"
                                          : std::string("armed: resetting the board through ") +
                                                (options_.reset == ResetLine::Dtr ? "DTR" : "RTS"));
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
    loop_.SetTimer(window_, kDeadlineTimer, static_cast<std::uint32_t>(std::max<long long>(left, 0)));
    if (!shared_) signalsWatch_.emplace(loop_, [this] { Finish(kInterrupted, "interrupted"); });
    if (options_.reset != ResetLine::None && !session_->PulseReset(options_.reset))
        Say(std::string("no reset through ") + (options_.reset == ResetLine::Dtr ? "DTR" : "RTS") + ": " +
            session_->LineFailure() + "; reset the board by hand");
    CheckInterrupt();
    return !finished_;
}

ExitStatus FlashRun::End() {
    loop_.KillTimer(window_, kDeadlineTimer);
    signalsWatch_.reset();
    if (stream_) stream_->End();
    // The port and its locks go before the program does. The console of
    // --monitor takes them over instead.
    if (!(options_.monitor && session_ && session_->IsOpen())) session_.reset();
    report_.endMs = MsSinceStart();
    return report_.status;
}

std::unique_ptr<console::BoardSession> FlashRun::TakePort() { return std::move(session_); }

bool FlashRun::CheckImage() {
    image_ = download::LoadImageFile(options_.image.c_str());
    const int openError = errno;
    if (!image_.opened) {
        Finish(kImageRefused, options_.image + ": " + std::string(download::kFileOpenError) + " (" +
                                  std::strerror(openError) + ")");
        return false;
    }
    // Read once: the image sent (again, after a loss) is the one checked.
    image_.hold.reset();
    if (image_.image.status != download::ImageFile::Status::Ok) {
        Finish(kImageRefused, options_.image + ": " + image_.image.FailureText());
        return false;
    }
    const download::TransferPlan plan = download::PlanTransfer(image_.image);
    report_.records = plan.records;
    report_.imageBytes = plan.wireBytes;
    report_.checkedMs = MsSinceStart();
    return true;
}

// As the window opens COM1; a --port is COM1 for this run's session.
bool FlashRun::OpenPort() {
    session_ = std::make_unique<console::BoardSession>(engine_, static_cast<console::SessionEvents&>(*this));
    if (!session_->Choose(options_.port)) {
        Finish(kBadArguments, platform::NamesNoPort(options_.port));
        return false;
    }
    if (const std::optional<std::filesystem::path> device = session_->Device()) report_.device = device->string();
    session_->ReadAsBytesCome();
    // A station's board counts what its line has carried: its port may hold
    // seconds of it, which would read as an impossible speed.
    console::ImageStream::Hooks hooks;
    hooks.cut = [this] { return finished_ || lostInTransfer_; };
    hooks.progress = [this](std::uint64_t bytes) {
        report_.bytesSent = stream_->Sent();
        if (!options_.quiet) view_.Progress(bytes, NowMs());
    };
    stream_ = std::make_unique<console::ImageStream>(
        *session_, engine_, shared_ ? console::ImageStream::Progress::Carried : console::ImageStream::Progress::Taken,
        std::move(hooks));
    if (!session_->Open()) {
        Finish(kPortFailed, "cannot open " + options_.port +
                                (report_.device == options_.port ? "" : " (" + report_.device + ")"));
        return false;
    }
    report_.openedMs = MsSinceStart();
    return true;
}

// The engine takes the chunk at once: while a line waits (the image
// streaming, a dialog held open) it keeps the lines that come.
void FlashRun::Received(std::string_view chunk, const std::function<void()>& toEngine) {
    lossCounted_ = false;  // the device is there: a loss from now on is another
    const bool wasFinished = finished_;
    if (!wasFinished) toEngine();
    if (options_.monitor && finished_) KeepForMonitor(chunk, wasFinished);
    AfterEngine();
}

// The run ended while "Transfer Compelete" was held open: it is read now,
// outside the engine's own call. A stream the engine began is written.
void FlashRun::AfterEngine() {
    if (dialogHeld_ && finished_) {
        dialogHeld_ = false;
        engine_.DialogAnswered();
    }
    if (stream_) stream_->Pump();
}

void FlashRun::PortLost() {
    // The gap a stream met and counted already, seen by the poll only now.
    if (lossCounted_) {
        lossCounted_ = false;
        return;
    }
    ++report_.losses;
    if (streaming_) lostInTransfer_ = lossTold_ = true;
    view_.State("lost: waiting for it to return");
    Say(options_.port + " lost: waiting for it to return");
}

void FlashRun::PortRestored() {
    view_.State("back: waiting for the board's prompts");
    Say(options_.port + " is back: waiting for the board's prompts");
}

// The platform's words go where ours do: never into the progress line.
// A word from the reconnecting layer while the image streams means the
// device went under it: the stream is cut there, as a send that met the
// loss cuts it, even when the device is back before the next byte.
void FlashRun::PortNotice(std::string_view line) {
    if (streaming_) lostInTransfer_ = true;
    view_.Message(std::string(line));
}

// The engine purges what follows the completion line of its chunk; the
// console that follows must have it. The lines before the chunk's last
// carriage return went to stdout already; the rest begins the console's.
// The chunk that ended the run is the innermost one to see the end; the
// deliveries it is nested in leave its rest as it is.
void FlashRun::KeepForMonitor(std::string_view chunk, bool wasFinished) {
    if (wasFinished) {
        lineBegun_.append(chunk);
        return;
    }
    if (lineBegunTaken_) return;
    lineBegunTaken_ = true;
    const std::size_t lastEnd = chunk.rfind('\r');
    lineBegun_.assign(lastEnd == std::string_view::npos ? chunk : chunk.substr(lastEnd + 1));
}

void FlashRun::CheckInterrupt() {
    if (platform::EndingSignals::Received() != 0) Finish(kInterrupted, "interrupted");
}

void FlashRun::Finish(ExitStatus status, const std::string& message) {
    if (finished_) return;
    finished_ = true;
    report_.status = status;
    report_.message = message;
    // A finish on a timer leaves the engine's line begun; one from a line is
    // told the chunk's rest (KeepForMonitor).
    if (options_.monitor) lineBegun_ = engine_.PartialLine();
    if (status != kFlashed) WriteError(message);
    loop_.KillTimer(window_, kDeadlineTimer);
    // A stream under way ends at its next turn; one waiting for its line
    // ends now.
    if (stream_) stream_->CutNow();
}

void FlashRun::WriteError(const std::string& text) { view_.Message(text); }

void FlashRun::Say(const std::string& text) {
    if (options_.quiet) return;
    view_.Message(text);
}

double FlashRun::MsSinceStart() const {
    return std::chrono::duration<double, std::milli>(Clock::now() - start_).count();
}

std::uint64_t FlashRun::NowMs() const {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_).count());
}

// ---- The engine's face -------------------------------------------------------

void FlashRun::ConsoleLine(const std::string& line) {
    if (options_.quiet) return;
    view_.ConsoleLine(line);
}

void FlashRun::MonitorLine(const std::string& line) { ConsoleLine(line); }

// The prompts' answers, each as the driver sends a byte: the purge that
// follows comes at once, before the board's next line can.
bool FlashRun::Send(std::uint8_t byte) {
    if (finished_) return false;
    return session_->Driver().SendData(&byte, 1) == 1;
}

// Once the outcome is known, what the board sends is the console's.
void FlashRun::PurgeQueues() {
    if (options_.monitor && finished_) return;
    session_->Driver().FlushBuffers(true, true);
}

void FlashRun::SetStatus(std::string_view text) {
    view_.State(text);
    Say(std::string(text));
}

// Only once this run's image has gone out: a completion line before it is
// a board's own.
void FlashRun::ImageProgrammed() {
    if (!transferDone_ || finished_) return;
    report_.programmedMs = MsSinceStart();
    Finish(kFlashed, {});
}

void FlashRun::TransferStarting(const download::TransferPlan& plan) {
    ++report_.transfers;
    report_.bytesSent = 0;
    report_.transferStartMs = MsSinceStart();
    report_.transferEndMs.reset();
    streaming_ = true;
    lostInTransfer_ = lossTold_ = false;
    stream_->Begin(plan.wireBytes);
    view_.State("transfer");
    if (!options_.quiet) view_.TransferStart(plan.wireBytes, NowMs());
}

void FlashRun::ImageStreamed() {
    streaming_ = false;
    stream_->End();
    report_.bytesSent = stream_->Sent();
    report_.transferEndMs = MsSinceStart();
    if (!options_.quiet) view_.TransferEnd(report_.bytesSent, NowMs());
}

// Each dialog's text goes to stderr; what follows is what a person reading
// it would do.
bool FlashRun::ShowDialog(download::Dialog which, std::string_view text) {
    if (finished_) return true;
    const std::string said(text);
    switch (which) {
    case download::Dialog::ImageOpenError:
    case download::Dialog::ImageRefused:
        Finish(kImageRefused, options_.image + ": " + said);
        return true;
    case download::Dialog::CannotErase:
        Finish(kCannotErase, said);
        return true;
    case download::Dialog::TransferError:
        // A device that went (a cable pulled, a console re-enumerating) is
        // waited for: the engine stays armed and sends the image again from
        // its start when the board asks after the return.
        if (session_->Driver().DeviceGone() || lostInTransfer_) {
            // Back already, before the driver's poll saw it go: the engine
            // is told of the gap here, so the board's dialogue starts anew.
            if (lostInTransfer_ && !lossTold_) {
                engine_.PortLost();
                ++report_.losses;
                lossCounted_ = session_->Driver().DeviceGone();
                Say(options_.port + " lost: waiting for it to return");
                // Back before the poll saw it go: no return will be told.
                if (!lossCounted_) Say(options_.port + " is back: waiting for the board's prompts");
            }
            Say(said + ": " + options_.port + " was lost; the image goes again once the board asks for it");
            return true;
        }
        Finish(kTransferFailed, said);
        return true;
    case download::Dialog::TransferComplete:
        transferDone_ = true;
        Say(said);
        if (options_.until == Until::Transfer) {
            Finish(kFlashed, {});
            return true;
        }
        // Held open, as a person reads it, until the board's completion
        // line has been handled (or the run ends otherwise): what the board
        // says meanwhile meets the armed dialogue.
        view_.State("waiting for the board to program the image");
        dialogHeld_ = true;
        return false;
    }
    return true;
}

}  // namespace flash
