// One board's orba-flash run: the image checked, the port opened as the
// window opens it, the download armed, and the engine answering the board
// until the run ends one of the documented ways. The face of the engine for
// a terminal: console lines, status and dialog texts and the progress to
// its view, and every dialog answered as a person reading it would. It runs
// on the platform layer's own loop and timers, so the same code runs on
// the POSIX loop on Linux and on the Win32 message loop on Windows.
//
// Several runs share the one loop (a station's boards). The engine is a
// state machine the loop drives: the board's bytes are handed to it as the
// port's polls bring them, and each board writes its image as its port takes
// it, trying again once its line could have made room, so every board
// streams at its line's pace at once on the one thread. A board's progress
// and the end of its transfer follow what its line has carried, not what
// its port has buffered.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "console/BoardSession.h"
#include "console/ImageStream.h"
#include "download/Face.h"
#include "download/MonitorDialogue.h"
#include "flash/ExitStatus.h"
#include "flash/FlashOptions.h"
#include "flash/RunView.h"
#include "platform/EndingSignalsWatch.h"
#include "platform/Services.h"

class TSerialDriver;

namespace flash {

// What a run found, for --json.
struct RunReport {
    ExitStatus status = kFlashed;
    std::string message;       // the reason for a non-zero status
    std::string port;          // as given
    std::string device;        // the path it named
    std::string image;
    std::size_t records = 0;
    std::uint64_t imageBytes = 0;  // the image's bytes on the wire
    int transfers = 0;             // started, the cut ones included
    int losses = 0;                // the device went this often
    std::uint64_t bytesSent = 0;   // of the last transfer
    // Milliseconds from the start of the run; absent when not reached.
    std::optional<double> checkedMs, openedMs, transferStartMs, transferEndMs, programmedMs;
    double endMs = 0;
};

class FlashRun final : private download::Face, private console::SessionEvents {
public:
    // An interruption is seen through platform::EndingSignals.
    FlashRun(FlashOptions options, bool stderrIsTerminal, std::ostream& out, bool stdoutIsTerminal, std::ostream& err);
    // One of several boards: what the user sees goes to `view`.
    FlashRun(FlashOptions options, RunView& view);
    ~FlashRun() override;
    FlashRun(const FlashRun&) = delete;
    FlashRun& operator=(const FlashRun&) = delete;

    // Runs to the end; the port is released when this returns, unless
    // --monitor keeps it for TakePort.
    ExitStatus Run();
    // Run in three steps, for several runs on one loop: Begin opens and
    // arms (false when the run ended there), the loop runs until Ended,
    // then End releases the port.
    bool Begin();
    bool Ended() const { return finished_; }
    ExitStatus End();
    // Ends the run now with `status` (an interruption the station saw).
    void Stop(ExitStatus status, const std::string& message) { Finish(status, message); }
    // Before Begin: one of a station's boards. The ending signals are the
    // station's to watch, once for all its boards.
    void ShareTheLoop() { shared_ = true; }
    // With --monitor, after Run: the board's session, its port still open
    // and polled by no one, and the bytes of the line the board had begun
    // when the run ended.
    std::unique_ptr<console::BoardSession> TakePort();
    const std::string& LineBegun() const { return lineBegun_; }
    const RunReport& report() const { return report_; }

private:
    using Clock = std::chrono::steady_clock;

    FlashRun(FlashOptions options, std::unique_ptr<RunView> view);
    void Init();

    bool CheckImage();
    bool OpenPort();
    void Finish(ExitStatus status, const std::string& message);
    void Say(const std::string& text);
    void WriteError(const std::string& text);
    double MsSinceStart() const;
    std::uint64_t NowMs() const;
    void CheckInterrupt();
    void OnTimer(platform::Message& message);
    void DeadlinePassed();
    void KeepForMonitor(std::string_view chunk, bool wasFinished);
    void AfterEngine();

    void ConsoleLine(const std::string& line) override;
    void MonitorLine(const std::string& line) override;
    bool Send(std::uint8_t byte) override;
    void PurgeQueues() override;
    void SetStatus(std::string_view text) override;
    void Beep() override {}
    bool StreamsImage() const override { return true; }
    bool ShowDialog(download::Dialog which, std::string_view text) override;
    void StepProgress() override {}
    download::ImageLoad LoadImage() override { return image_; }
    void TransferStarting(const download::TransferPlan& plan) override;
    void ImageStreamed() override;
    void ImageProgrammed() override;

    // The session's events.
    void Received(std::string_view chunk, const std::function<void()>& toEngine) override;
    void PortLost() override;
    void PortRestored() override;
    void PortNotice(std::string_view line) override;

    FlashOptions options_;
    std::unique_ptr<RunView> ownView_;
    RunView& view_;
    RunReport report_;
    download::ImageLoad image_;
    download::MonitorDialogue engine_{*this};
    std::unique_ptr<console::BoardSession> session_;
    Clock::time_point start_;
    Clock::time_point deadline_;
    platform::Loop& loop_;
    // The run's own timers: the deadline, the stream's.
    platform::WindowHandle window_ = 0;
    // A run alone watches the ending signals itself.
    std::optional<platform::EndingSignalsWatch> signalsWatch_;
    bool finished_ = false;
    bool shared_ = false;
    bool streaming_ = false;
    bool transferDone_ = false;
    std::string lineBegun_;
    bool lineBegunTaken_ = false;
    // "Transfer Compelete" held open until the board's completion line.
    bool dialogHeld_ = false;
    // The image, written as the port takes it.
    std::unique_ptr<console::ImageStream> stream_;
    // The device went while the image streamed; the session had told us.
    bool lostInTransfer_ = false;
    bool lossTold_ = false;
    // That loss was counted here while the device was still gone: the
    // poll's word of it, when it comes, is the same loss.
    bool lossCounted_ = false;
};

}  // namespace flash
