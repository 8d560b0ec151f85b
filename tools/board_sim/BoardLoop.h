// Runs the boot monitor on the pseudo-terminal: moves bytes between the
// master side and the monitor at the chosen pace, takes commands from stdin
// and signals, pulls and plugs the cable, and saves the summary and the
// flash image.
#pragma once

#include <cstdint>
#include <string>

#include "tools/board_sim/BootMonitor.h"
#include "tools/board_sim/Cable.h"
#include "tools/board_sim/ControlInput.h"
#include "tools/board_sim/FileSaver.h"
#include "tools/board_sim/ListeningClock.h"
#include "tools/board_sim/Pacer.h"
#include "tools/board_sim/SimOptions.h"
#include "tools/board_sim/UnplugTrigger.h"

namespace sim {

class BoardLoop {
public:
    // The cable comes plugged in. stdinFd < 0: no control through stdin
    // (signals only).
    BoardLoop(const SimOptions& options, Cable& cable, int stdinFd, bool stdinIsTty, int signalFd);

    // Until a quit; the exit status of the program.
    int Run();

    // Called from the signal handler's pipe: one byte per signal.
    static constexpr char kSignalQuit = 'q';
    static constexpr char kSignalReset = 'r';
    static constexpr char kSignalCable = 'c';  // unplug, or plug back in

private:
    void PumpOutput(std::uint64_t now);
    void ReadLine(std::uint64_t now);
    void ReadControl(std::uint64_t now);
    void ReadSignals(std::uint64_t now);
    void Execute(const ControlCommand& command, std::uint64_t now);
    void Unplug(const std::string& why);
    void Plug();
    // Queues the files that changed; the disk is left to the saver's thread.
    void Save(std::uint64_t now, bool force);
    // Saves everything and waits until it is on disk ("save", and the end).
    void SaveNow(std::uint64_t now);
    bool ReadingStopped() const;
    int PollTimeout(std::uint64_t now, bool quietLine, bool wantWrite);
    void Log(const std::string& text) const;
    void LogTransfer();
    void LogOnce(const std::string& error);  // a failing save would repeat every few ms

    const SimOptions& options_;
    BootMonitor monitor_;
    Cable& cable_;
    UnplugTrigger trigger_;
    std::uint64_t unplugs_ = 0;
    int stdin_;
    bool stdinIsTty_;
    int signal_;
    Pacer readPacer_;
    Pacer writePacer_;
    ListeningClock listening_;  // a record's time-out runs on it
    CommandLines commandLines_;
    std::string unsent_;           // taken from the monitor, not yet written
    std::string echo_;             // the board's output, for the log, by line
    std::uint64_t writeRetryAt_ = 0;
    std::uint64_t savedChanges_ = 0;
    std::uint64_t loggedEndRecords_ = 0;
    std::string savedSummary_;
    bool dirty_ = true;
    std::uint64_t nextSummaryAt_ = 0;
    std::string lastError_;
    FileSaver saver_;  // last, so it is ended (and has written) first
    bool quit_ = false;
    int status_ = 0;
};

}  // namespace sim
