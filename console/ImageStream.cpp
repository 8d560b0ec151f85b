#include "console/ImageStream.h"

#include <algorithm>
#include <chrono>
#include <span>

#include "console/BoardSession.h"
#include "download/MonitorDialogue.h"
#include "platform/Services.h"
#include "serial/SerialDrv.h"

namespace console {
namespace {

enum Timer : std::uint32_t { kRoomTimer = 1, kProgressTimer = 2 };

// A port that takes no more is tried again once its line could have
// carried this much.
constexpr std::uint32_t kRoomChunk = 512;
// A single write at most.
constexpr std::size_t kMostPerWrite = 4096;
// A wait on the loop is never longer, whatever the line's pace says.
constexpr std::int64_t kLongestWaitMs = 1000;

// The bytes from `done` to where the whole percent shown next begins.
std::uint64_t ToNextPercent(std::uint64_t done, std::uint64_t total) {
    if (total == 0 || done >= total) return 1;
    const std::uint64_t next = (done * 100 / total + 1) * total;
    return (next + 99) / 100 - done;
}

std::int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::uint32_t MsUntil(std::int64_t untilNs) {
    const std::int64_t ms = (untilNs - NowNs() + 999'999) / 1'000'000;
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(ms, 1, kLongestWaitMs));
}

}  // namespace

ImageStream::ImageStream(BoardSession& session, download::MonitorDialogue& engine, Progress mode, Hooks hooks)
    : session_(session),
      engine_(engine),
      mode_(mode),
      hooks_(std::move(hooks)),
      loop_(platform::SystemLoop()) {
    window_ = loop_.CreateHiddenWindow([this](platform::Message& message) { OnTimer(message); });
}

ImageStream::~ImageStream() {
    if (window_) loop_.DestroyWindow(window_);
}

void ImageStream::Begin(std::uint64_t wireBytes) {
    wireBytes_ = wireBytes;
    sent_ = 0;
    stalled_ = false;
    active_ = true;
    pace_ = platform::LinePace{};
    pace_.SetBaud(static_cast<std::uint32_t>(BaudRateValue(session_.Driver().ComPortSpeed())));
}

void ImageStream::End() {
    active_ = false;
    waitingForLine_ = false;
    loop_.KillTimer(window_, kRoomTimer);
    loop_.KillTimer(window_, kProgressTimer);
}

void ImageStream::CutNow() {
    if (!waitingForLine_) return;
    loop_.KillTimer(window_, kRoomTimer);
    waitingForLine_ = false;
    Pump();
}

void ImageStream::OnTimer(platform::Message& message) {
    if (message.Msg != platform::kWmTimer) return;
    loop_.KillTimer(window_, message.WParam);
    if (message.WParam == kRoomTimer) {
        waitingForLine_ = false;
        Pump();
    } else if (message.WParam == kProgressTimer && active_) {
        ShowProgress();
    }
}

// The engine's end of a stream may open a dialog that runs the loop, in
// which another transfer may begin and be pumped: nothing here is held
// across that call.
void ImageStream::Pump() {
    while (!waitingForLine_ && engine_.Streaming()) {
        const std::int64_t now = NowNs();
        if (hooks_.cut && hooks_.cut()) {
            engine_.ImageEnded();
            continue;
        }
        const std::span<const std::uint8_t> left = engine_.ImageLeft();
        if (left.empty()) {
            if (mode_ == Progress::Carried && pace_.Queued(now) > 0) {
                WaitForLine(pace_.IdleAtNs());
                continue;
            }
            engine_.ImageEnded();
            continue;
        }
        // What the line could not have carried yet counts as the output
        // queue: a port that buffers far more (a pseudo-terminal holds tens
        // of kilobytes, then takes nothing for seconds) is kept within the
        // queue the tool asks for, at its line's pace.
        const std::uint32_t queueSize = session_.Driver().ComPortOutBufSize();
        const std::uint32_t queued = std::min(pace_.Queued(now), queueSize);
        if (pace_.Baud() > 0 && queued > queueSize / 2) {
            // Back when half the queue is free: a write of a kilobyte, not a
            // wake-up for every few bytes the line carries.
            WaitForLine(pace_.QueuedAtMostAtNs(queueSize / 2));
            continue;
        }
        std::size_t most = mode_ == Progress::Carried
                               ? kMostPerWrite
                               : std::min<std::uint64_t>(kMostPerWrite, ToNextPercent(sent_, wireBytes_));
        if (pace_.Baud() > 0) most = std::min<std::size_t>(most, queueSize - queued);
        const std::optional<std::size_t> took = session_.WriteNow(left.data(), std::min(left.size(), most));
        if (!took) {
            engine_.ImageEnded();
            continue;
        }
        if (*took > 0) {
            stalled_ = false;
            sent_ += *took;
            pace_.Handed(*took, now);
            engine_.ImageTaken(*took);
            ShowProgress();
            continue;
        }
        const std::uint32_t tick = loop_.GetTickCount();
        if (!stalled_) stalledSince_ = tick;
        stalled_ = true;
        if (tick - stalledSince_ > static_cast<std::uint32_t>(session_.Driver().OutputTimeout())) {
            engine_.ImageEnded();
            continue;
        }
        WaitForLine(now + pace_.LineTimeNs(kRoomChunk));
    }
}

void ImageStream::WaitForLine(std::int64_t untilNs) {
    waitingForLine_ = true;
    loop_.SetTimer(window_, kRoomTimer, MsUntil(untilNs));
}

void ImageStream::ShowProgress() {
    if (!hooks_.progress || sent_ == 0) return;
    if (mode_ == Progress::Taken) {
        hooks_.progress(sent_);
        return;
    }
    const std::int64_t now = NowNs();
    const std::uint64_t carried = sent_ - std::min<std::uint64_t>(pace_.Queued(now), sent_);
    hooks_.progress(carried);
    if (carried >= sent_) return;
    const std::uint64_t next = std::min(carried + ToNextPercent(carried, wireBytes_), sent_);
    loop_.SetTimer(window_, kProgressTimer, MsUntil(pace_.QueuedAtMostAtNs(static_cast<std::uint32_t>(sent_ - next))));
}

}  // namespace console
