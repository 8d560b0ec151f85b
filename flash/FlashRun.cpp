#include "flash/FlashRun.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "download/ImageTransfer.h"
#include "platform/EndingSignals.h"
#include "serial/SerialDrv.h"
#include "platform/PortNames.h"

namespace flash {
namespace {

constexpr char kPrefix[] = "orba-flash: ";
// How often the interrupt is looked for where the loop cannot wait on the
// signals' descriptor: a console's Ctrl-C only notes it, on its own thread.
constexpr std::uint32_t kInterruptLookMs = 20;

enum Timer : std::uint32_t { kDeadlineTimer = 1, kInterruptTimer = 2 };
enum Watch : std::uint32_t { kInterruptWatch = 1 };

}  // namespace

FlashRun::FlashRun(FlashOptions options, bool stderrIsTerminal, std::ostream& out, std::ostream& err)
    : options_(std::move(options)),
      out_(out),
      err_(err),
      progress_(stderrIsTerminal ? ProgressMeter::Mode::Terminal : ProgressMeter::Mode::Plain),
      loop_(platform::SystemLoop()) {
    report_.port = options_.port;
    report_.image = options_.image;
    window_ = loop_.CreateHiddenWindow([this](platform::Message& message) { OnTimer(message); });
}

FlashRun::~FlashRun() {
    if (window_) loop_.DestroyWindow(window_);
}

void FlashRun::OnTimer(platform::Message& message) {
    if (message.Msg == platform::kWmReadable && message.WParam == kInterruptWatch) {
        CheckInterrupt();
        return;
    }
    if (message.Msg != platform::kWmTimer) return;
    switch (message.WParam) {
    case kDeadlineTimer:
        loop_.KillTimer(window_, kDeadlineTimer);
        DeadlinePassed();
        return;
    case kInterruptTimer:
        CheckInterrupt();
        return;
    }
}

void FlashRun::DeadlinePassed() {
    if (session_ && session_->Driver().DeviceGone())
        Finish(kPortLost,
               options_.port + " was lost and is not back after " + std::to_string(options_.timeout.count()) + " s");
    else if (transferDone_)
        Finish(kTimedOut, "no completion from the board within " + std::to_string(options_.timeout.count()) + " s");
    else
        Finish(kTimedOut, "no prompt from the board within " + std::to_string(options_.timeout.count()) + " s");
}

ExitStatus FlashRun::Run() {
    start_ = Clock::now();
    deadline_ = start_ + options_.timeout;
    if (CheckImage() && OpenPort()) {
        engine_.Arm();
        Say(options_.reset == ResetLine::None ? "armed: reset the board"
                                              : std::string("armed: resetting the board through ") +
                                                    (options_.reset == ResetLine::Dtr ? "DTR" : "RTS"));
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
        loop_.SetTimer(window_, kDeadlineTimer, static_cast<std::uint32_t>(std::max<long long>(left, 0)));
        const int signals = platform::EndingSignals::Descriptor();
        watchingSignals_ = signals >= 0 && loop_.WatchReadable(window_, kInterruptWatch, signals);
        if (!watchingSignals_) loop_.SetTimer(window_, kInterruptTimer, kInterruptLookMs);
        if (options_.reset != ResetLine::None && !session_->PulseReset(options_.reset))
            Say(std::string("no reset through ") + (options_.reset == ResetLine::Dtr ? "DTR" : "RTS") + ": " +
                session_->LineFailure() + "; reset the board by hand");
        CheckInterrupt();
        loop_.RunMessageLoop([this] { return finished_; });
    }
    loop_.KillTimer(window_, kDeadlineTimer);
    loop_.KillTimer(window_, kInterruptTimer);
    if (watchingSignals_) loop_.UnwatchReadable(window_, kInterruptWatch);
    // The port and its locks go before the program does. The console of
    // --monitor takes them over instead.
    if (!(options_.monitor && session_ && session_->IsOpen())) session_.reset();
    platform::EndingSignals::PortReleased();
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
    if (!session_->Open()) {
        Finish(kPortFailed, "cannot open " + options_.port +
                                (report_.device == options_.port ? "" : " (" + report_.device + ")"));
        return false;
    }
    report_.openedMs = MsSinceStart();
    return true;
}

void FlashRun::Received(std::string_view chunk, const std::function<void()>& toEngine) {
    // A delivery nested in this one (while a dialog is up) reuses the
    // driver's buffer: the console's share is taken from a copy.
    const std::string copy = options_.monitor ? std::string(chunk) : std::string();
    const bool wasFinished = finished_;
    if (!wasFinished) toEngine();
    if (options_.monitor && finished_) KeepForMonitor(copy, wasFinished);
}

void FlashRun::PortLost() {
    ++report_.losses;
    Say(options_.port + " lost: waiting for it to return");
}

void FlashRun::PortRestored() { Say(options_.port + " is back: waiting for the board's prompts"); }

// The platform's words go where ours do: never into the progress line.
void FlashRun::PortNotice(std::string_view line) {
    err_ << progress_.Clear() << kPrefix << line << std::endl;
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
}

void FlashRun::WriteError(const std::string& text) {
    err_ << progress_.Clear() << kPrefix << text << std::endl;
}

void FlashRun::Say(const std::string& text) {
    if (options_.quiet) return;
    err_ << progress_.Clear() << kPrefix << text << std::endl;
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
    err_ << progress_.Clear() << std::flush;
    out_ << line << '\n' << std::flush;
}

void FlashRun::MonitorLine(const std::string& line) { ConsoleLine(line); }

bool FlashRun::Send(std::uint8_t byte) {
    if (finished_) return false;
    if (!streaming_) return session_->Driver().SendData(&byte, 1) == 1;
    if (platform::EndingSignals::Received() != 0) {
        Finish(kInterrupted, "interrupted");
        return false;
    }
    // No event loop runs while the image streams: the time-out is watched
    // here, on one reading of the clock a byte.
    const Clock::time_point now = Clock::now();
    if (now >= deadline_) {
        Finish(kTimedOut, "the transfer did not end within " + std::to_string(options_.timeout.count()) + " s");
        return false;
    }
    if (session_->Driver().SendData(&byte, 1) != 1) return false;
    ++report_.bytesSent;
    if (!options_.quiet) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - start_).count();
        const std::string text = progress_.Update(report_.bytesSent, static_cast<std::uint64_t>(ms));
        if (!text.empty()) err_ << text << std::flush;
    }
    return true;
}

// Once the outcome is known, what the board sends is the console's.
void FlashRun::PurgeQueues() {
    if (options_.monitor && finished_) return;
    session_->Driver().FlushBuffers(true, true);
}

void FlashRun::SetStatus(std::string_view text) { Say(std::string(text)); }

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
    if (!options_.quiet) err_ << progress_.Start(plan.wireBytes, NowMs()) << std::flush;
}

void FlashRun::ImageStreamed() {
    streaming_ = false;
    report_.transferEndMs = MsSinceStart();
    if (!options_.quiet) err_ << progress_.Finish(report_.bytesSent, NowMs()) << std::flush;
}

// Each dialog's text goes to stderr; what follows is what a person reading
// it would do.
void FlashRun::ShowDialog(download::Dialog which, std::string_view text) {
    if (finished_) return;
    const std::string said(text);
    switch (which) {
    case download::Dialog::ImageOpenError:
    case download::Dialog::ImageRefused:
        Finish(kImageRefused, options_.image + ": " + said);
        return;
    case download::Dialog::CannotErase:
        Finish(kCannotErase, said);
        return;
    case download::Dialog::TransferError:
        // A device that went (a cable pulled, a console re-enumerating) is
        // waited for: the engine stays armed and sends the image again from
        // its start when the board asks after the return.
        if (session_->Driver().DeviceGone()) {
            Say(said + ": " + options_.port + " was lost; the image goes again once the board asks for it");
            return;
        }
        Finish(kTransferFailed, said);
        return;
    case download::Dialog::TransferComplete:
        transferDone_ = true;
        Say(said);
        if (options_.until == Until::Transfer) {
            Finish(kFlashed, {});
            return;
        }
        // Held open, as a person reads it, until the board's completion
        // line has been handled (or the run ends otherwise).
        loop_.RunMessageLoop([this] { return finished_; });
        return;
    }
}

}  // namespace flash
