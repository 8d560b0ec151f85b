#include "download/MonitorDialogue.h"

#include <algorithm>

#include "download/ImageTransfer.h"

namespace download {
namespace {

constexpr char kContinueCommand = 0x20;
constexpr char kEraseCommand = 'E';
constexpr char kLoadCommand = 'L';

}  // namespace

// One armed line on its way through the rules, and the image it sends.
struct MonitorDialogue::Frame {
    // The rules in their order; an image step where a rule sends the image.
    enum class Step { Prompt, Erase, Okay, Error, Now, NowImage, Flash, FlashImage, Program, Done };
    enum class ImageStep { Load, Stream, Streamed, FailureShown, CompleteShown, Ended };
    enum class Wait { None, Dialog, Stream };

    std::string line;
    Step step = Step::Prompt;
    Wait wait = Wait::None;
    bool answered = false;
    // A delivery came while the image streamed or the dialog was open: the
    // lines waiting are handled inside the dialog, before this line goes on
    // (a window reads them from inside its modal dialog).
    bool letsLinesIn = false;

    ImageStep image = ImageStep::Load;
    ImageLoad load;
    std::string refusal;
    WireImage wire;
    ProgressCounter progress;
    std::size_t sent = 0;
    bool streamEnded = false;
    std::string_view failure;
};

MonitorDialogue::MonitorDialogue(Face& face) : face_(face) {}

MonitorDialogue::~MonitorDialogue() = default;

void MonitorDialogue::Arm() {
    downloadMode_ = true;
    okayCount_ = 0;
    eraseCount_ = 0;
}

void MonitorDialogue::Receive(const std::uint8_t* data, std::size_t size) {
    lines_.Feed(data, size, [this](const std::string& line) { queue_.push_back(line); });
    for (const auto& frame : frames_)
        if (frame->wait != Frame::Wait::None) frame->letsLinesIn = true;
    Run();
}

void MonitorDialogue::DialogAnswered() {
    for (auto it = frames_.rbegin(); it != frames_.rend(); ++it) {
        Frame& frame = **it;
        if (frame.wait == Frame::Wait::Dialog && !frame.answered) {
            frame.answered = true;
            break;
        }
    }
    if (running_ == 0) Run();
}

void MonitorDialogue::PortLost() {
    // The stream has a gap: the text being carried would be glued to
    // whatever comes after the return.
    lines_.InputPurged();
    okayCount_ = 0;
    eraseCount_ = 0;
}

MonitorDialogue::Frame* MonitorDialogue::StreamingFrame() const {
    if (frames_.empty() || !face_.StreamsImage()) return nullptr;
    Frame* top = frames_.back().get();
    return top->wait == Frame::Wait::Stream && !top->streamEnded ? top : nullptr;
}

bool MonitorDialogue::Streaming() const { return StreamingFrame() != nullptr; }

std::span<const std::uint8_t> MonitorDialogue::ImageLeft() const {
    const Frame* frame = StreamingFrame();
    if (!frame) return {};
    return std::span<const std::uint8_t>(frame->wire.Bytes()).subspan(frame->sent);
}

void MonitorDialogue::ImageTaken(std::size_t count) {
    Frame* frame = StreamingFrame();
    if (!frame) return;
    frame->sent = std::min(frame->sent + count, frame->wire.Size());
    for (std::uint64_t due = frame->progress.StepsDue(frame->wire.CountedAfter(frame->sent)); due > 0; --due)
        face_.StepProgress();
}

void MonitorDialogue::ImageEnded() {
    Frame* frame = StreamingFrame();
    if (!frame) return;
    frame->streamEnded = true;
    if (frame->sent < frame->wire.Size()) frame->failure = frame->wire.FailureAt(frame->sent);
    if (running_ == 0) Run();
}

// Goes on with whatever can go on now.
void MonitorDialogue::Run() {
    ++running_;
    for (;;) {
        if (frames_.empty()) {
            if (queue_.empty()) break;
            RouteNextLine();
            continue;
        }
        Frame& top = *frames_.back();
        if (top.wait == Frame::Wait::Dialog) {
            if (top.answered) {
                top.wait = Frame::Wait::None;
                top.answered = false;
                top.letsLinesIn = false;
            } else if (top.letsLinesIn && !queue_.empty()) {
                RouteNextLine();
                continue;
            } else {
                break;
            }
        }
        if (top.wait == Frame::Wait::Stream && !top.streamEnded) break;
        top.wait = Frame::Wait::None;
        if (Advance(top)) Finished(top);
    }
    --running_;
}

// Tested at every line as its turn comes: a transfer that ends sends the
// lines after it back to the console.
void MonitorDialogue::RouteNextLine() {
    std::string line = std::move(queue_.front());
    queue_.pop_front();
    if (!downloadMode_) {
        face_.ConsoleLine(line);
        return;
    }
    face_.MonitorLine(line);
    auto frame = std::make_unique<Frame>();
    frame->line = std::move(line);
    frames_.push_back(std::move(frame));
}

void MonitorDialogue::Finished(Frame& frame) {
    const auto it = std::find_if(frames_.begin(), frames_.end(), [&](const auto& f) { return f.get() == &frame; });
    if (it != frames_.end()) frames_.erase(it);
}

void MonitorDialogue::Purge() {
    face_.PurgeQueues();
    lines_.InputPurged();
}

// The dialog is open until the face says it was answered; false while it is.
bool MonitorDialogue::Show(Frame& frame, Dialog which, std::string_view text) {
    frame.wait = Frame::Wait::Dialog;
    frame.answered = false;
    const bool answeredNow = face_.ShowDialog(which, text);
    if (!answeredNow && !frame.answered) return false;
    frame.wait = Frame::Wait::None;
    frame.answered = false;
    frame.letsLinesIn = false;
    return true;
}

// The rules, each tested on its own, in order: one line can set off several.
// Only the erase warning ends a line's handling early. Matching is byte for
// byte and case-sensitive. False while the line waits.
bool MonitorDialogue::Advance(Frame& f) {
    using Step = Frame::Step;
    auto holds = [&](std::string_view text) { return f.line.find(text) != std::string::npos; };
    auto send = [&](char command) { face_.Send(static_cast<std::uint8_t>(command)); };

    for (;;) {
        switch (f.step) {
        case Step::Prompt:
            if (holds("vmfltot")) {
                send(kContinueCommand);
                face_.SetStatus(kSendSpaceStatus);
                Purge();
            }
            f.step = Step::Erase;
            break;
        case Step::Erase:
            f.step = Step::Okay;
            if (holds("started")) {
                send(kEraseCommand);
                face_.SetStatus(kEraseStatus);
                if (++eraseCount_ == kEraseRequestsBeforeWarning) {
                    face_.Beep();
                    f.step = Step::Done;
                    if (!Show(f, Dialog::CannotErase, kCannotErase)) return false;
                    break;
                }
                Purge();
            }
            break;
        case Step::Okay:
            if (holds("OKAY")) {
                if (++okayCount_ == 1) {
                    send(kLoadCommand);
                    face_.SetStatus(kDownloadStatus);
                }
                Purge();
            }
            f.step = Step::Error;
            break;
        case Step::Error:
            if (holds("error")) {
                if (holds("address")) {
                    send(kEraseCommand);
                    face_.SetStatus(kEraseStatus);
                }
                Purge();
            }
            f.step = Step::Now;
            break;
        case Step::Now:
            f.step = holds("Now") ? Step::NowImage : Step::Flash;
            f.image = Frame::ImageStep::Load;
            break;
        case Step::NowImage:
            if (!AdvanceImage(f)) return false;
            Purge();
            f.step = Step::Flash;
            break;
        case Step::Flash:
            f.step = Step::Program;
            if (holds("Flash")) {
                if (holds("rom")) {
                    f.step = Step::FlashImage;
                    f.image = Frame::ImageStep::Load;
                    break;
                }
                Purge();
            }
            break;
        case Step::FlashImage:
            if (!AdvanceImage(f)) return false;
            Purge();
            f.step = Step::Program;
            break;
        case Step::Program:
            if (holds("Program")) {
                if (holds("complete")) {
                    face_.SetStatus(kProgrammedStatus);
                    face_.ImageProgrammed();
                }
                Purge();
            }
            f.step = Step::Done;
            break;
        case Step::Done:
            return true;
        }
    }
}

// The image, as the monitor asks for it: checked as a whole first (a bad
// record must stop the transfer before any part of the image reaches the
// board), sent, and the outcome told through a dialog. A failure leaves the
// download armed. False while it waits.
bool MonitorDialogue::AdvanceImage(Frame& f) {
    using ImageStep = Frame::ImageStep;
    for (;;) {
        switch (f.image) {
        case ImageStep::Load: {
            f.load = face_.LoadImage();
            f.image = ImageStep::Ended;
            if (!f.load.opened) {
                face_.Beep();
                if (!Show(f, Dialog::ImageOpenError, kFileOpenError)) return false;
                break;
            }
            if (f.load.image.status != ImageFile::Status::Ok) {
                f.load.hold.reset();
                f.refusal = f.load.image.FailureText();
                if (!Show(f, Dialog::ImageRefused, f.refusal)) return false;
                break;
            }
            face_.TransferStarting(PlanTransfer(f.load.image));
            f.wire = WireImage(f.load.image);
            f.progress = ProgressCounter(f.load.fileLength / 100);
            f.sent = 0;
            f.streamEnded = false;
            f.failure = {};
            f.image = ImageStep::Stream;
            break;
        }
        case ImageStep::Stream:
            if (face_.StreamsImage()) {
                if (!f.streamEnded) {
                    f.wait = Frame::Wait::Stream;
                    return false;
                }
            } else {
                SendByteByByte(f);
            }
            f.image = ImageStep::Streamed;
            break;
        case ImageStep::Streamed:
            face_.ImageStreamed();
            if (!f.failure.empty()) {
                f.load.hold.reset();
                f.image = ImageStep::FailureShown;
                if (!Show(f, Dialog::TransferError, f.failure)) return false;
                break;
            }
            face_.StepProgress();
            face_.Beep();
            // Lines arriving while this is open still reach the dialogue: it
            // is disarmed only once the user has closed it.
            f.image = ImageStep::CompleteShown;
            if (!Show(f, Dialog::TransferComplete, kTransferComplete)) return false;
            break;
        case ImageStep::FailureShown:
            face_.TransferEnded();
            f.image = ImageStep::Ended;
            break;
        case ImageStep::CompleteShown:
            Purge();
            okayCount_ = 0;
            f.load.hold.reset();
            downloadMode_ = false;
            face_.Disarmed();
            face_.TransferEnded();
            f.image = ImageStep::Ended;
            break;
        case ImageStep::Ended:
            return true;
        }
    }
}

// A send per byte, each returning once its byte went or failed; the line
// waits meanwhile, so nothing handed in from inside a send can run it.
void MonitorDialogue::SendByteByByte(Frame& f) {
    f.wait = Frame::Wait::Stream;
    const std::vector<std::uint8_t>& bytes = f.wire.Bytes();
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (!face_.Send(bytes[i])) {
            f.failure = f.wire.FailureAt(i);
            break;
        }
        f.sent = i + 1;
        for (std::uint64_t due = f.progress.StepsDue(f.wire.CountedAfter(f.sent)); due > 0; --due)
            face_.StepProgress();
    }
    f.wait = Frame::Wait::None;
}

}  // namespace download
