// The soak: the real main window, offscreen, over COM1 mapped to the
// simulated board, driven through the phases of the schedule for as long as
// asked, with the process's memory and open files sampled every minute.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QString>

#include "tests/e2e/SimulatedBoard.h"
#include "tools/demo/DialogAnswerer.h"
#include "tests/soak/Schedule.h"
#include "tests/soak/Verdict.h"

class TForm1;

namespace soak {

using unattended::DialogAnswerer;
using unattended::WaitFor;


struct Options {
    double minutes = 30;
    std::filesystem::path work;        // the tool's working folder; the map under work/config
    int floodLines = 2000;             // lines per flood
    std::string imageSize = "64K";     // per clean download
    std::string cutImageSize = "128K"; // long enough to be cut a fifth of the way in
    Limits limits;
};

class SoakRun {
public:
    explicit SoakRun(Options options);
    ~SoakRun();
    // 0: flat and nothing lost; 1: a problem found; 2: could not start.
    int Run();

private:
    using Account = std::map<std::string, long long>;

    bool Start();
    bool RunPhase(Phase phase);
    bool Flood();
    bool Download(bool cutByUnplug);
    bool ResetIdle();
    bool UnplugIdle();
    // Back to idle after a failed phase: plugged, not armed, not capturing.
    void Recover();

    bool VerifyFlash(const Account& before, const std::string& data, std::size_t records, bool cut);
    // Opens the capture, runs `act`, waits until "ghc" holds `text`, closes it.
    bool CaptureShows(const std::function<void()>& act, const std::string& text, int ms);
    bool WaitStatus(const QString& text, int ms);
    bool WaitAccount(const std::string& key, long long value, int ms);
    Account BoardAccount() const;
    bool Fail(const std::string& what);
    void TakeSample();
    double Minutes() const;

    Options options_;
    SimulatedBoard board_;
    std::unique_ptr<TForm1> form_;
    std::unique_ptr<DialogAnswerer> dialogs_;
    Tally tally_;
    std::vector<Sample> samples_;
    std::map<int, std::string> startFiles_;
    std::chrono::steady_clock::time_point start_;
    std::size_t floods_ = 0;
    int imageSeed_ = 0;
};

}  // namespace soak
