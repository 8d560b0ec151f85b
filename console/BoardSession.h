// One board on one port, below every face: the driver set up as the tool
// opens the board's line (COM1 at 57600; the driver's defaults give 8N1,
// DTR and RTS raised, no flow control), the port named where it is opened
// (each session its own, so several boards in one process each have theirs),
// the polled bytes handed to the download engine and the device's loss and
// return to the engine and the program part it serves, and the line
// functions a person reaches for: a reset pulse, a break, DTR and RTS.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "console/ResetLine.h"
#include "platform/BoundPorts.h"
#include "platform/Loop.h"
#include "platform/PortBinding.h"

class TSerialDriver;

namespace download {
class MonitorDialogue;
}

namespace console {

// What a session tells the program part it serves.
class SessionEvents {
public:
    virtual ~SessionEvents() = default;
    // A poll's chunk, valid during the call; `toEngine` hands it to the
    // download engine, which may take nested chunks from inside (a dialog
    // runs the loop). By default every chunk goes to the engine.
    virtual void Received(std::string_view chunk, const std::function<void()>& toEngine) {
        (void)chunk;
        toEngine();
    }
    // After the engine has been told.
    virtual void PortLost() {}
    virtual void PortRestored() {}
    // The platform's words about the port, naming it as its user did: an
    // open that failed, a loss, a return, a reopen that failed.
    virtual void PortNotice(std::string_view line) = 0;
};

class BoardSession {
public:
    // Many boards hold reset while the line is low: long enough for their
    // supervisors, short enough not to be noticed.
    static constexpr std::uint32_t kResetPulseMs = 100;
    // Long enough for every UART to see a break at the slowest rate in use.
    static constexpr std::uint32_t kBreakMs = 250;

    BoardSession(download::MonitorDialogue& engine, SessionEvents& events);
    // The port closes first, its line functions' timers with it.
    ~BoardSession();
    BoardSession(const BoardSession&) = delete;
    BoardSession& operator=(const BoardSession&) = delete;

    // The port to open, as --port takes it (COMn, a device path, a farm's
    // URL); empty: COM1 as this system names it. False, and nothing changed,
    // for a name that names no port. Closes an open port first.
    bool Choose(std::string_view port);
    // "COM1", or the port as chosen.
    const std::string& PortName() const { return binding_->shownName; }
    // What the chosen port stands for now (COM1: what the system makes of
    // it at this moment).
    std::optional<std::filesystem::path> Device() const;
    // Whether a port was chosen, rather than COM1 as the system names it.
    bool Chosen() const { return binding_->device.has_value(); }

    // The command-line programs, before Open: the port is read as soon as it
    // has bytes, where the loop can wait on it, and not only at the driver's
    // polls (which go on, finding a lost device and its return). A window's
    // driver polls alone, as it always has.
    void ReadAsBytesCome() { readAsBytesCome_ = true; }

    bool Open();
    void Close();
    bool IsOpen() const;
    // The port goes on, open, serving another program part (the flasher's
    // board handed to the console).
    void Serve(download::MonitorDialogue& engine, SessionEvents& events);
    TSerialDriver& Driver() { return *driver_; }
    // What the port takes of `data` now, within the room its output queue
    // has, without waiting: a program on a loop writes again when the line
    // has made room. Nothing when the write cannot go on at all (the port
    // not open, its device gone).
    std::optional<std::size_t> WriteNow(const std::uint8_t* data, std::size_t size);
    const TSerialDriver& Driver() const { return *driver_; }

    // The reset line low for kResetPulseMs, then high again.
    bool PulseReset(ResetLine line);
    // A break for kBreakMs.
    bool SendBreak();
    bool SetDtr(bool raised);
    bool SetRts(bool raised);
    bool DtrRaised() const { return dtr_; }
    bool RtsRaised() const { return rts_; }
    // Why the last line function was refused (no port, a port that cannot).
    const std::string& LineFailure() const { return lineFailure_; }

private:
    void WireDriver();
    bool LineFunction(std::uint32_t function);
    void OnTimer(platform::Message& message);
    void EndTimedFunctions();
    void EnsureWindow();
    void WatchBytes();
    void UnwatchBytes();
    void BytesReadable();

    download::MonitorDialogue* engine_;
    SessionEvents* events_;
    std::shared_ptr<platform::PortBinding> binding_;
    platform::BoundPorts ports_;
    platform::Loop& loop_;
    platform::WindowHandle window_ = 0;
    bool dtr_ = true, rts_ = true;
    std::optional<ResetLine> pulsing_;
    bool breaking_ = false;
    std::string lineFailure_;
    bool readAsBytesCome_ = false;
    bool watchingBytes_ = false;
    // Chunks delivered: a readiness that delivered none is not waited on
    // again at once (a hung-up line stays "readable" with nothing to read).
    std::uint64_t chunks_ = 0;
    // Last: it goes first, closing the port.
    std::unique_ptr<TSerialDriver> driver_;
};

}  // namespace console
