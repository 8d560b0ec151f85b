/*
 * Drives the main window against the simulated board, phase after phase, until the time is up, and
 * turns what was measured into an exit code. Run starts the clock, lets Start bring up board and
 * window, then loops over the schedule; a failed phase is followed by Recover, unless too many
 * have failed in a row. TakeSample copies tally_ into each sample, so the closing sample carries
 * the totals that Judge reads. The helpers at the end wait on the window's status, the board's own
 * counts or the capture file, each with a time limit.
 */
#include "tests/soak/SoakRun.h"

#include <cmath>
#include <cstdio>
#include <iostream>

#include <QLabel>
#include <QPushButton>

#include "window-qt/monu.h"
#include "tests/soak/ProcessProbe.h"

namespace soak {

namespace {

const QString kConnected = QStringLiteral("Connected, Press reset key");
// Phases failing one after the other mean the tool or the board is stuck:
// going on would only repeat the message.
constexpr int kGiveUpAfter = 3;

}  // namespace

SoakRun::SoakRun(Options options)
    : options_(std::move(options)), board_(options_.work, options_.work / "config") {}

// dialogs_ was built from *form_, so it goes first. After an early failed start both pointers are
// still null, and resetting them does nothing.
SoakRun::~SoakRun() {
    dialogs_.reset();
    form_.reset();  // closes the port before the board goes
    board_.Quit();
}

double SoakRun::Minutes() const {
    return std::chrono::duration<double, std::ratio<60>>(std::chrono::steady_clock::now() - start_).count();
}

// Returns false so that a phase can end with `return Fail(...)`. It reads the status label through
// form_, so it may only be called once Start has made the window; it does not change tally_.
bool SoakRun::Fail(const std::string& what) {
    char when[32];
    std::snprintf(when, sizeof when, "[%6.2f min] ", Minutes());
    std::cout << when << "FAILED: " << what << " (status \"" << form_->lblMessage->text().toStdString() << "\")"
              << std::endl;
    return false;
}

bool SoakRun::Start() {
    const std::string device = board_.Start();
    if (device.empty()) {
        std::cout << "the simulated board did not come up" << std::endl;
        return false;
    }
    form_ = std::make_unique<TForm1>();
    form_->show();
    dialogs_ = std::make_unique<DialogAnswerer>(*form_);
    if (!WaitStatus(kConnected, 5000)) {
        std::cout << "the window did not connect to " << device << std::endl;
        return false;
    }
    std::cout << "board on " << device << ", working folder " << options_.work.string() << std::endl;
    return true;
}

void SoakRun::TakeSample() {
    Sample sample{Minutes(), ResidentKiB(), static_cast<int>(OpenFiles().size()), Threads(), tally_};
    samples_.push_back(sample);
    char row[256];
    std::snprintf(row, sizeof row,
                  "[%6.2f min] RSS %lld KiB, %d fds, %d threads; downloads %d ok %d failed; lines %lld flooded %lld captured; "
                  "%d unplugs, %d resets",
                  sample.minutes, sample.rssKiB, sample.fds, sample.threads, tally_.downloadsOk, tally_.downloadsFailed,
                  tally_.linesFlooded, tally_.linesCaptured, tally_.unplugs, tally_.resets);
    std::cout << row << std::endl;
}

int SoakRun::Run() {
    // Set before Start because Minutes counts from here; the start-up therefore uses up part of
    // the requested time.
    start_ = std::chrono::steady_clock::now();
    if (!Start()) return 2;
    // Settled and idle, as every phase leaves it.
    WaitFor([] { return false; }, 500);
    TakeSample();
    startFiles_ = OpenFiles();

    int nextMinute = 1, failedInARow = 0;
    bool gaveUp = false;
    // The time is checked only between phases, so a run can overshoot by the length of its last
    // phase and recovery.
    for (std::size_t n = 0; Minutes() < options_.minutes; ++n) {
        if (RunPhase(PhaseAt(n))) {
            // Only an unbroken streak counts: fail, fail, pass, fail leaves the counter at 1.
            failedInARow = 0;
        } else if (++failedInARow >= kGiveUpAfter) {
            gaveUp = true;
            Fail(std::to_string(kGiveUpAfter) + " phases failed in a row: giving up");
            break;
        } else {
            Recover();
        }
        if (Minutes() >= nextMinute) {
            TakeSample();
            // Minutes that a long phase ran through are not made up. If the first phase ends at
            // 3.4, one sample is taken and the next is due at 4.
            nextMinute = static_cast<int>(std::floor(Minutes())) + 1;
        }
    }
    // The condition never holds, so this simply waits out half a second, giving the closing sample
    // the same settled state as the first.
    WaitFor([] { return false; }, 500);
    TakeSample();

    const auto endFiles = OpenFiles();
    std::cout << "\n" << FormatTable(samples_) << std::endl;
    // Printed to help find a leak; the verdict itself compares only the counts in the samples.
    if (endFiles != startFiles_) std::cout << "open files, start to end:\n" << DescribeChange(startFiles_, endFiles);
    std::vector<std::string> problems = Judge(samples_, options_.limits);
    if (gaveUp) problems.push_back("the run gave up early");
    if (problems.empty()) {
        std::cout << "verdict: flat within noise, nothing lost, every download verified" << std::endl;
        return 0;
    }
    std::cout << "verdict: PROBLEMS" << std::endl;
    for (const auto& problem : problems) std::cout << "  - " << problem << std::endl;
    return 1;
}

bool SoakRun::RunPhase(Phase phase) {
    switch (phase) {
    case Phase::Flood: return Flood();
    case Phase::Download: return Download(false);
    case Phase::Reset: return ResetIdle();
    case Phase::UnplugIdle: return UnplugIdle();
    case Phase::DownloadCutByUnplug: return Download(true);
    }
    return false;
}

// The reset comes last because it needs a plugged board to drive the download on. Neither wait's
// result is checked, so a window that stays stuck shows only in the phases that follow.
void SoakRun::Recover() {
    if (form_->captureOn()) form_->btnCloseFile->click();
    board_.Command("plug");  // a no-op when plugged
    WaitStatus(kConnected, 5000);
    if (!form_->downloadMode()) return;
    // The prompts after a reset drive an armed download to its end.
    board_.Reset();
    WaitFor([this] { return !form_->downloadMode(); }, 60000);
}

bool SoakRun::WaitStatus(const QString& text, int ms) {
    return WaitFor([&] { return form_->lblMessage->text() == text; }, ms);
}

SoakRun::Account SoakRun::BoardAccount() const {
    Account account;
    for (const auto& [key, value] : board_.Summary()) account[key] = std::atoll(value.c_str());
    return account;
}

// Waits for at least `value`, since the count may step past it between two looks. A key absent
// from the summary reads as 0.
bool SoakRun::WaitAccount(const std::string& key, long long value, int ms) {
    // The board rewrites its summary as things change, a little after them.
    return WaitFor([&] { return BoardAccount()[key] >= value; }, ms);
}

bool SoakRun::CaptureShows(const std::function<void()>& act, const std::string& text, int ms) {
    form_->btnOpenFile->click();
    if (!form_->captureOn()) return Fail("the capture file did not open");
    // Runs only once the capture is open, so that what it provokes can land in the file. A timeout
    // still closes the capture, and returns false without a message.
    act();
    const bool shown = WaitFor([&] { return ReadWholeFile(options_.work / "ghc").find(text) != std::string::npos; }, ms);
    form_->btnCloseFile->click();
    return shown;
}

}  // namespace soak
