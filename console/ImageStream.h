// The image written as a board's port takes it, on the program's loop: as
// much as the port and the line's pace leave room for now (the output queue
// the tool asks for, counted as what the line could not have carried yet),
// then back once the line could have made room, so that the loop runs
// between writes and several boards on one thread each go at their line's
// pace. Driven by the engine's stream (ImageLeft,
// ImageTaken, ImageEnded); the same ends as the driver's own send: a port
// that cannot go on ends it at once, a line that takes nothing for the
// driver's output time-out ends it then. For the command-line programs; a
// window sends a byte per driver send instead.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/Loop.h"
#include "platform/net/LinePace.h"

namespace download {
class MonitorDialogue;
}

namespace console {

class BoardSession;

class ImageStream {
public:
    // What the progress counts. Taken: what the port took, a write at most
    // to the next whole percent so that every one is seen, the stream ending
    // with the port's last byte. Carried: what the line could have carried
    // (a port may buffer seconds of it), shown again at each whole percent,
    // the stream ending once the line could have carried the whole image.
    enum class Progress { Taken, Carried };

    struct Hooks {
        // True when the stream must end where it is (the run over, the
        // device gone under it).
        std::function<bool()> cut;
        // The progress in bytes, as `Progress` counts it.
        std::function<void(std::uint64_t bytes)> progress;
    };

    ImageStream(BoardSession& session, download::MonitorDialogue& engine, Progress mode, Hooks hooks);
    ~ImageStream();
    ImageStream(const ImageStream&) = delete;
    ImageStream& operator=(const ImageStream&) = delete;

    // A transfer of `wireBytes` starts (the engine's TransferStarting).
    void Begin(std::uint64_t wireBytes);
    // Writes while the engine streams and the port takes; after every call
    // into the engine, which may have begun a stream. One stream object
    // serves every transfer of its session: a transfer begun inside the
    // last one's closing dialog goes on with it.
    void Pump();
    // The stream is over (the engine's ImageStreamed): no more timers.
    void End();
    // The stream is to be cut now, not at its next turn.
    void CutNow();

    bool Active() const { return active_; }
    // The bytes the port took of this transfer.
    std::uint64_t Sent() const { return sent_; }

private:
    void OnTimer(platform::Message& message);
    void WaitForLine(std::int64_t untilNs);
    void ShowProgress();

    BoardSession& session_;
    download::MonitorDialogue& engine_;
    Progress mode_;
    Hooks hooks_;
    platform::Loop& loop_;
    platform::WindowHandle window_ = 0;
    platform::LinePace pace_;
    std::uint64_t wireBytes_ = 0;
    std::uint64_t sent_ = 0;
    bool active_ = false;
    bool waitingForLine_ = false;
    // Since when (a tick count) the port has taken nothing, once it has not.
    bool stalled_ = false;
    std::uint32_t stalledSince_ = 0;
};

}  // namespace console
