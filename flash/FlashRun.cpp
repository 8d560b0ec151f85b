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

// How often the interrupt is looked for where the loop cannot wait on the
// signals' descriptor: a console's Ctrl-C only notes it, on its own thread.
constexpr std::uint32_t kInterruptLookMs = 20;

// A station's board streams at most this far ahead of its line, and goes
// on once its line has carried a quarter of it: each of many boards sends
// in short turns, and every line still holds most of a second when the
// loop comes back to it.
constexpr std::uint32_t kAheadMs = 1000;
constexpr std::uint32_t kRefillAtMs = 750;
// A port that takes no more is tried again once its line could have
// carried this much.
constexpr std::uint32_t kRoomChunk = 512;
// A station's board writes its stream in batches of this many bytes: a
// write a byte, times many boards, would keep the processor busy.
constexpr std::size_t kBatchBytes = 256;

enum Timer : std::uint32_t { kDeadlineTimer = 1, kInterruptTimer = 2, kRoomTimer = 3 };
enum Watch : std::uint32_t { kInterruptWatch = 1 };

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
    // A run left without End (an exception on the way) must not leave its
    // engine's stack behind.
    if (fiber_ && !fiber_->Ended()) {
        finished_ = true;
        while (!fiber_->Ended()) fiber_->Resume();
    }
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
    case kRoomTimer:
        if (waiting_ == Waiting::Room) fiber_->Resume();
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
    fiber_ = std::make_unique<platform::Fiber>([this] { EngineFiber(); });
    fiber_->Resume();  // to its first wait for the board
    engine_.Arm();
    view_.State("armed");
    Say(options_.reset == ResetLine::None ? "armed: reset the board"
                                          : std::string("armed: resetting the board through ") +
                                                (options_.reset == ResetLine::Dtr ? "DTR" : "RTS"));
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
    loop_.SetTimer(window_, kDeadlineTimer, static_cast<std::uint32_t>(std::max<long long>(left, 0)));
    if (!shared_) {
        const int signals = platform::EndingSignals::Descriptor();
        watchingSignals_ = signals >= 0 && loop_.WatchReadable(window_, kInterruptWatch, signals);
        if (!watchingSignals_) loop_.SetTimer(window_, kInterruptTimer, kInterruptLookMs);
    }
    if (options_.reset != ResetLine::None && !session_->PulseReset(options_.reset))
        Say(std::string("no reset through ") + (options_.reset == ResetLine::Dtr ? "DTR" : "RTS") + ": " +
            session_->LineFailure() + "; reset the board by hand");
    CheckInterrupt();
    return !finished_;
}

ExitStatus FlashRun::End() {
    loop_.KillTimer(window_, kDeadlineTimer);
    loop_.KillTimer(window_, kInterruptTimer);
    if (watchingSignals_) loop_.UnwatchReadable(window_, kInterruptWatch);
    watchingSignals_ = false;
    // The engine's pass ends where it waits: every wait gives up once the
    // run has finished.
    if (fiber_)
        while (!fiber_->Ended()) fiber_->Resume();
    loop_.KillTimer(window_, kRoomTimer);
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
    if (!session_->Open()) {
        Finish(kPortFailed, "cannot open " + options_.port +
                                (report_.device == options_.port ? "" : " (" + report_.device + ")"));
        return false;
    }
    report_.openedMs = MsSinceStart();
    return true;
}

// The engine is handed the chunk on its fiber (EngineFiber), not here.
void FlashRun::Received(std::string_view chunk, const std::function<void()>&) {
    lossCounted_ = false;  // the device is there: a loss from now on is another
    Post(std::string(chunk));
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

// ---- The engine's fiber --------------------------------------------------------

// From the loop (a poll of the driver): queued, and handed over at once when
// the engine waits for the board. A stream waiting for its line gets it
// after its image, as the single pass it is.
void FlashRun::Post(std::string chunk) {
    inbox_.push_back(std::move(chunk));
    if (!fiber_ || fiber_->Ended()) {
        // Before the arming, or after the run: nothing the engine waits for.
        while (DeliverNext()) {
        }
        return;
    }
    if (waiting_ == Waiting::Input) fiber_->Resume();
}

// Until the run has finished and every chunk it was handed is handled.
void FlashRun::EngineFiber() {
    for (;;) {
        if (DeliverNext()) continue;
        if (finished_) return;
        Park(Waiting::Input);
    }
}

bool FlashRun::DeliverNext() {
    if (inbox_.empty()) return false;
    const std::string chunk = std::move(inbox_.front());
    inbox_.pop_front();
    const bool wasFinished = finished_;
    if (!wasFinished) engine_.Receive(reinterpret_cast<const std::uint8_t*>(chunk.data()), chunk.size());
    if (options_.monitor && finished_) KeepForMonitor(chunk, wasFinished);
    return true;
}

void FlashRun::Park(Waiting what) {
    waiting_ = what;
    fiber_->Suspend();
    waiting_ = Waiting::Nothing;
}

// The stream's bytes taken so far go to the port; while the port takes no
// more, the fiber waits for the line on the loop (the driver's own send
// would spin where the system counts a full queue at once). A board of a
// station also keeps at most kAheadMs ahead of what its line could have
// carried, so that a port that takes everything at once (a pseudo-terminal
// holds tens of kilobytes) cannot keep the thread from the other boards
// until their lines run dry. The same ends as the driver's own send: one
// that cannot go on fails at once, a line that takes nothing for the
// driver's output time-out fails then. What the batch held is lost with
// the stream, which goes again from its start, as after any cut.
bool FlashRun::SendBatch() {
    TSerialDriver& driver = session_->Driver();
    const std::uint32_t ahead = static_cast<std::uint32_t>(std::uint64_t{pace_.Baud()} * kAheadMs / 10'000);
    const std::uint32_t refillAt = static_cast<std::uint32_t>(std::uint64_t{pace_.Baud()} * kRefillAtMs / 10'000);
    // Since when the port has taken nothing (a tick count), once it has not.
    bool stalled = false;
    std::uint32_t stalledSince = 0;
    std::size_t written = 0;
    bool ok = true;
    while (written < batch_.size()) {
        if (finished_ || lostInTransfer_) {
            ok = false;
            break;
        }
        const std::int64_t now = NowNs();
        if (shared_ && pace_.Baud() > 0 && pace_.Queued(now) >= ahead) {
            WaitForLine(pace_.QueuedAtMostAtNs(refillAt));
            continue;
        }
        const std::optional<std::int32_t> took =
            driver.SendDataNow(batch_.data() + written, static_cast<std::int32_t>(batch_.size() - written));
        if (!took) {
            ok = false;
            break;
        }
        if (*took > 0) {
            written += static_cast<std::size_t>(*took);
            pace_.Handed(static_cast<std::uint64_t>(*took), now);
            stalled = false;
            continue;
        }
        const std::uint32_t tick = loop_.GetTickCount();
        if (!stalled) stalledSince = tick;
        stalled = true;
        if (tick - stalledSince > static_cast<std::uint32_t>(driver.OutputTimeout())) {
            ok = false;
            break;
        }
        WaitForLine(now + pace_.LineTimeNs(kRoomChunk));
    }
    batch_.clear();
    report_.bytesSent += written;
    // A station's board shows what its line has carried: the second handed
    // over ahead of it is no progress yet, and would read as an impossible
    // speed.
    if (written > 0 && !options_.quiet) {
        const std::uint64_t queued = shared_ ? std::min<std::uint64_t>(pace_.Queued(NowNs()), report_.bytesSent) : 0;
        view_.Progress(report_.bytesSent - queued, NowMs());
    }
    return ok && !finished_;
}

// The fiber parks until `untilNs` (the loop's shortest timer at least), or
// until the run ends.
void FlashRun::WaitForLine(std::int64_t untilNs) {
    const std::int64_t leftMs = (untilNs - NowNs() + 999'999) / 1'000'000;
    loop_.SetTimer(window_, kRoomTimer, static_cast<std::uint32_t>(std::clamp<std::int64_t>(leftMs, 1, kAheadMs)));
    Park(Waiting::Room);
    loop_.KillTimer(window_, kRoomTimer);
}

std::int64_t FlashRun::NowNs() const {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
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

bool FlashRun::Send(std::uint8_t byte) {
    if (finished_) return false;
    if (!streaming_) return session_->Driver().SendData(&byte, 1) == 1;
    if (platform::EndingSignals::Received() != 0) {
        Finish(kInterrupted, "interrupted");
        return false;
    }
    // The time-out is watched here too, on one reading of the clock a byte:
    // a line that always takes the byte never lets the loop's timer in.
    const Clock::time_point now = Clock::now();
    if (now >= deadline_) {
        Finish(kTimedOut, "the transfer did not end within " + std::to_string(options_.timeout.count()) + " s");
        return false;
    }
    if (lostInTransfer_) return false;
    // A station's board writes a batch at a time, when full and with the
    // image's last byte; a board alone each byte as it comes, as the driver
    // sends.
    batch_.push_back(static_cast<char>(byte));
    ++taken_;
    return (shared_ && batch_.size() < kBatchBytes && taken_ < imageWireBytes_) || SendBatch();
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
    batch_.clear();
    taken_ = 0;
    imageWireBytes_ = plan.wireBytes;
    pace_ = platform::LinePace{};
    pace_.SetBaud(static_cast<std::uint32_t>(BaudRateValue(session_->Driver().ComPortSpeed())));
    view_.State("transfer");
    if (!options_.quiet) view_.TransferStart(plan.wireBytes, NowMs());
}

void FlashRun::ImageStreamed() {
    // A station's board handed its last second to the port ahead of the
    // line: its transfer ends once the line has carried the whole image.
    if (shared_ && report_.bytesSent == imageWireBytes_)
        while (!finished_ && !lostInTransfer_ && pace_.Queued(NowNs()) > 0) WaitForLine(pace_.IdleAtNs());
    streaming_ = false;
    batch_.clear();  // what a cut stream still held
    report_.transferEndMs = MsSinceStart();
    if (!options_.quiet) view_.TransferEnd(report_.bytesSent, NowMs());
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
        // line has been handled (or the run ends otherwise): what the board
        // says meanwhile is handed to the engine from in here.
        view_.State("waiting for the board to program the image");
        while (!finished_)
            if (!DeliverNext()) Park(Waiting::Input);
        return;
    }
}

}  // namespace flash
