// How soon the window tells that its device has gone, and how soon bytes
// flow again once it is back, over a pseudo-terminal: the far end closes,
// then a new pseudo-terminal appears under the device map's COM1 entry and
// sends a line. Each figure is also given against the period that bounds
// it: the 50 ms poll for the loss, the 250 ms retry plus a poll for the
// return.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "window-qt/ConsoleMemo.h"
#include "window-qt/monu.h"
#include "platform/LostDevice.h"
#include "platform/PortNames.h"
#include "platform/linux/DeviceMap.h"

namespace {

// The board's end of a pseudo-terminal, its slave raw from the start.
class FarEnd {
public:
    FarEnd() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        grantpt(master_);
        unlockpt(master_);
        slave_ = ptsname(master_);
    }
    ~FarEnd() { Close(); }
    void Close() {
        if (master_ >= 0) close(master_);
        master_ = -1;
    }
    void Say(const std::string& text) { [[maybe_unused]] auto n = write(master_, text.data(), text.size()); }
    const std::string& slave() const { return slave_; }

private:
    int master_ = -1;
    std::string slave_;
};

void MapCom1(const std::string& device) {
    const auto entry = platform::DeviceMapEntry(1);
    std::filesystem::create_directories(entry.parent_path());
    std::filesystem::remove(entry);
    std::filesystem::create_symlink(device, entry);
}

// Runs the event loop until `done`; the milliseconds it took.
template <class Done>
double MsUntil(Done done) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    return static_cast<double>(clock.nsecsElapsed()) / 1e6;
}

const QString kLost = QStringLiteral("COM1 lost: waiting for it to return");

// The mean over the iterations against the period that bounds it.
void ReportAgainst(benchmark::State& state, double totalMs, double maxMs, double periodMs) {
    state.counters["mean_ms"] = totalMs / static_cast<double>(state.iterations());
    state.counters["max_ms"] = maxMs;
    state.counters["of_period"] = totalMs / static_cast<double>(state.iterations()) / periodMs;
}

void BM_LossToStatus(benchmark::State& state) {
    std::mt19937 rng(1);
    double totalMs = 0, maxMs = 0;
    for (auto _ : state) {
        auto board = std::make_unique<FarEnd>();
        MapCom1(board->slave());
        TForm1 form;
        // Anywhere in the poll period, as a cable is pulled.
        QElapsedTimer settle;
        settle.start();
        const qint64 delay = 50 + static_cast<qint64>(rng() % 50);
        MsUntil([&] { return settle.elapsed() >= delay; });
        board->Close();
        const double ms = MsUntil([&] { return form.lblMessage->text() == kLost; });
        totalMs += ms;
        maxMs = std::max(maxMs, ms);
        state.SetIterationTime(ms / 1000);
    }
    ReportAgainst(state, totalMs, maxMs, 50);
}
BENCHMARK(BM_LossToStatus)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_ReturnToFirstByte(benchmark::State& state) {
    std::mt19937 rng(2);
    double totalMs = 0, maxMs = 0;
    for (auto _ : state) {
        auto board = std::make_unique<FarEnd>();
        MapCom1(board->slave());
        TForm1 form;
        board->Close();
        MsUntil([&] { return form.lblMessage->text() == kLost; });
        QElapsedTimer away;
        away.start();
        const qint64 gone = static_cast<qint64>(rng() % 300);
        MsUntil([&] { return away.elapsed() >= gone; });
        FarEnd back;
        MapCom1(back.slave());  // the device is back: from here
        QElapsedTimer clock;
        clock.start();
        // The reopen purges what came before it, so the line goes out as
        // soon as the window says the port is back, as a board would print
        // once its console is up again.
        bool said = false;
        while (!form.RxMemo->toPlainText().contains("back")) {
            if (!said && form.lblMessage->text() != kLost) {
                back.Say("back\r");
                said = true;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        }
        const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        totalMs += ms;
        maxMs = std::max(maxMs, ms);
        state.SetIterationTime(ms / 1000);
    }
    ReportAgainst(state, totalMs, maxMs, platform::LostDevice::kRetryPeriodMs + 50);
}
BENCHMARK(BM_ReturnToFirstByte)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QTemporaryDir config;  // a private device map; the user's own is untouched
    setenv("XDG_CONFIG_HOME", config.path().toLocal8Bit().constData(), 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
