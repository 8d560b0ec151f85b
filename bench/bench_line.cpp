// The tool on a line: the real window (TForm1, offscreen, in this process)
// with the simulated board or a pseudo-terminal at the other end.
//
//  2. An unpaced download of S3 records (32 data bytes each) to the board:
//     wire bytes per second and microseconds per byte, against the byte time
//     at 115200 bits/s (86.8 us).
//  3. The same download with the board pacing the line at 57600 and at
//     115200 bits/s: the transfer's time over the line's own time for its
//     bytes (10 bits a byte).
//  4. The tool's CPU (getrusage of its GUI thread, which sends) while it
//     sends the paced download at 115200, over the wall time of that send.
//  6. Idle: the port open, nothing arriving: the process's CPU over wall
//     time, against a bare Qt event loop doing one ioctl per 50 ms poll.
//  2f, 3f. The same downloads made by orba-flash's run (the engine with the
//     flasher's face, in this process over the same timing layer): its
//     figures beside the window's.
//  7. A console flood at 115200 (this process writes numbered lines into the
//     pseudo-terminal, paced by deadlines) with the capture file on: lines
//     lost (every line must be in "ghc", in order), RSS over time.
//
// The transfer starts at the first image byte the tool hands to the driver
// (timed in a forwarding layer over the real backend) and ends when the
// board's summary, watched with inotify, says the end record was taken; the
// board checks every record and its flash is compared with the image's data.
//
// Durations (environment): ORBA_BENCH_FULL=1 gives the full ones;
//   ORBA_BENCH_UNPACED_SIZE (1M), ORBA_BENCH_PACED_SIZE (128K; full 1M),
//   ORBA_BENCH_IDLE_SECONDS (10), ORBA_BENCH_FLOOD_SECONDS (10; full 60).
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>

#include <benchmark/benchmark.h>

#include "window-qt/ConsoleMemo.h"
#include "window-qt/monu.h"
#include "bench/BenchSupport.h"
#include "flash/FlashRun.h"
#include "platform/Services.h"
#include "tests/support/ForwardingServices.h"
#include "tools/demo/DialogAnswerer.h"
#include "tests/support/PtyPair.h"
#include "tests/tools/ChildProcess.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// User plus system CPU seconds, as getrusage gives them.
double RusageSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; };
    return s(usage.ru_utime) + s(usage.ru_stime);
}

// Runs the event loop (blocking, as the tool's own does) until `done` or the
// time is up; `done` is looked at every `every`.
bool WaitFor(const std::function<bool()>& done, Clock::duration within,
             std::chrono::milliseconds every = std::chrono::milliseconds(10)) {
    if (done()) return true;
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done()) loop.quit();
    });
    check.start(every);
    QTimer::singleShot(std::chrono::duration_cast<std::chrono::milliseconds>(within), &loop, &QEventLoop::quit);
    loop.exec();
    return done();
}

// Runs the event loop for `span`, nothing else.
void RunEventLoop(Clock::duration span) {
    QEventLoop loop;
    QTimer::singleShot(std::chrono::duration_cast<std::chrono::milliseconds>(span), &loop, &QEventLoop::quit);
    loop.exec();
}

class ScopedCwd {
public:
    explicit ScopedCwd(const QString& dir) : previous_(QDir::currentPath()) { QDir::setCurrent(dir); }
    ~ScopedCwd() { QDir::setCurrent(previous_); }

private:
    QString previous_;
};

std::string ReadFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::map<std::string, std::string> ParseSummary(const std::string& text) {
    std::map<std::string, std::string> values;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const auto eq = line.find('=');
        if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

// The bytes the tool puts on the wire for os.hex.tmp: per record its two tag
// characters, one byte per hex pair and a carriage return.
std::uint64_t WireBytes(const std::string& file) {
    std::uint64_t bytes = 0;
    std::istringstream lines(file);
    for (std::string line; std::getline(lines, line);) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        if (line.size() >= 2) bytes += 2 + (line.size() - 2) / 2 + 1;
    }
    return bytes;
}

// The calling thread's time on a processor and waiting for one (runnable,
// not running), from the scheduler's statistics; the rest of the wall time
// it slept (blocked).
struct SchedStat {
    double running = 0, waiting = 0;
};
SchedStat ThreadSchedStat() {
    std::ifstream file("/proc/thread-self/schedstat");
    double running = 0, waiting = 0;
    file >> running >> waiting;
    return {running * 1e-9, waiting * 1e-9};
}

// The real backend, with the moments the image's first and last bytes were
// handed to it, and the sending thread's CPU then.
class TimingServices : public CountingServices {
public:
    TimingServices(platform::Ports& ports, platform::Loop& loop, std::uint64_t before, std::uint64_t image)
        : CountingServices(ports, loop), before_(before), total_(before + image) {}

    bool WriteFile(platform::Handle h, const void* d, std::uint32_t c, std::uint32_t* w) override {
        const bool ok = CountingServices::WriteFile(h, d, c, w);
        const std::uint64_t n = w ? *w : 0;
        if (n == 0) return ok;
        const std::uint64_t was = written_;
        written_ += n;
        if (was <= before_ && written_ > before_) {
            first = Clock::now();
            firstSched = ThreadSchedStat();
        }
        // The pseudo-terminal takes some 20 KiB at once; past that the line
        // sets the pace.
        if (was < before_ + kLineBoundAfter && written_ >= before_ + kLineBoundAfter) {
            bound = Clock::now();
            boundThreadCpu = RusageSeconds(RUSAGE_THREAD);
            boundProcessCpu = RusageSeconds(RUSAGE_SELF);
        }
        if (was < total_ && written_ >= total_) {
            last = Clock::now();
            lastSched = ThreadSchedStat();
            lastThreadCpu = RusageSeconds(RUSAGE_THREAD);
            lastProcessCpu = RusageSeconds(RUSAGE_SELF);
        }
        return ok;
    }

    static constexpr std::uint64_t kLineBoundAfter = 32 << 10;
    std::optional<Clock::time_point> first, bound, last;
    double boundThreadCpu = 0, lastThreadCpu = 0, boundProcessCpu = 0, lastProcessCpu = 0;
    SchedStat firstSched, lastSched;

private:
    std::uint64_t before_, total_, written_ = 0;
};

// The moment the board's summary first says its end record was taken.
class SummaryWatcher {
public:
    SummaryWatcher(const fs::path& dir, std::string name) : path_(dir / name), name_(std::move(name)) {
        fd_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (fd_ < 0 || inotify_add_watch(fd_, dir.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE) < 0) return;
        if (pipe2(stop_, O_CLOEXEC) != 0) return;
        thread_ = std::thread([this] { Run(); });
    }
    ~SummaryWatcher() {
        if (stop_[1] >= 0) (void)::write(stop_[1], "s", 1);
        if (thread_.joinable()) thread_.join();
        for (int fd : {fd_, stop_[0], stop_[1]})
            if (fd >= 0) ::close(fd);
    }
    std::optional<Clock::time_point> ended() const {
        std::lock_guard lock(mutex_);
        return ended_;
    }

private:
    void Run() {
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
            if (fds[1].revents) return;
            const ssize_t got = ::read(fd_, buffer, sizeof buffer);
            bool ours = false;
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len && name_ == event->name) ours = true;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
            if (!ours) continue;
            const auto now = Clock::now();
            auto summary = ParseSummary(ReadFile(path_));
            if (summary["end_records"] == "1") {
                std::lock_guard lock(mutex_);
                if (!ended_) ended_ = now;
            }
        }
    }

    fs::path path_;
    std::string name_;
    int fd_ = -1;
    int stop_[2] = {-1, -1};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::optional<Clock::time_point> ended_;
};

using unattended::DialogAnswerer;

constexpr int kBoardNice = -10;
bool g_boardReniced = false;

struct Transfer {
    std::string problem;        // empty: the board verified the whole image
    std::uint64_t wireBytes = 0;
    double seconds = 0;         // first image byte sent .. end record taken
    // From the 32 KiB-th image byte handed to the driver to the last (none
    // when the image is smaller): the GUI thread's CPU and the process's.
    double sendSeconds = 0;
    double sendThreadCpu = 0;
    double sendProcessCpu = 0;
    // First to last image byte handed over: wall time, and the GUI thread's
    // time running and runnable but waiting for a processor.
    double allSendSeconds = 0, allRunning = 0, allWaiting = 0;
};

// The board writes its summary every 200 ms and replaces it by a rename; on
// a disk busy with other work a rename can hold its loop for 100 ms and
// more, which stalls the simulated line. Its files live in memory where the
// machine has a tmpfs.
QString ScratchTemplate() {
    const QDir shm(QStringLiteral("/dev/shm"));
    if (shm.exists() && QFileInfo(shm.path()).isWritable()) return shm.filePath(QStringLiteral("orba-bench-XXXXXX"));
    return QDir::temp().filePath(QStringLiteral("orba-bench-XXXXXX"));
}

// Who makes the download: the window, or orba-flash's run.
enum class Downloader { Window, Flasher };

Transfer RunTransfer(std::uint32_t baud, std::uint64_t dataBytes, Downloader downloader = Downloader::Window) {
    Transfer result;
    QTemporaryDir work(ScratchTemplate());
    if (!work.isValid()) return result.problem = "no scratch folder", result;
    const fs::path dir = work.path().toStdString();
    ScopedCwd cwd(work.path());
    PrivateDeviceMap map;  // XDG_CONFIG_HOME for the window and the board alike

    const auto made = tooltest::RunToEnd(
        tooltest::ToolPath("orba-mkimage"),
        {"--size", std::to_string(dataBytes), "--record-bytes", "32", "--type", "3", "--base", "0x80000000", "--seed",
         "7", "--out", (dir / "os.hex.tmp").string(), "--data-out", (dir / "data.bin").string()});
    if (made != 0) return result.problem = "orba-mkimage failed", result;
    result.wireBytes = WireBytes(ReadFile(dir / "os.hex.tmp"));

    SummaryWatcher watcher(dir, "board-summary.txt");
    std::vector<std::string> args = {"--com", "1", "--print-path", "--config-home", std::getenv("XDG_CONFIG_HOME"),
                                     "--summary", (dir / "board-summary.txt").string(), "--flash-out",
                                     (dir / "flash.bin").string(), "--quiet"};
    if (baud) args.insert(args.end(), {"--baud", std::to_string(baud)});
    tooltest::ChildProcess board(tooltest::ToolPath("orba-board-sim"), args);
    if (!board.started() || board.ReadLine(20s).value_or("").empty()) return result.problem = "no board", result;
    // The board plays hardware: ahead of other work on the machine (builds),
    // where permitted, so that its pace is the line's and not the scheduler's.
    g_boardReniced = ::setpriority(PRIO_PROCESS, static_cast<id_t>(board.pid()), kBoardNice) == 0;

    // A space, an "E" and an "L" go out before the image.
    TimingServices services(platform::SystemPorts(), platform::SystemLoop(), 3, result.wireBytes);
    platform::ScopedServices guard(services);
    const double lineSeconds = baud ? static_cast<double>(result.wireBytes) * 10 / baud : 0;
    const auto limit = std::chrono::seconds(60 + static_cast<long>(lineSeconds * 2));
    bool done = false;
    QString status;
    if (downloader == Downloader::Window) {
        auto form = std::make_unique<TForm1>();
        form->show();
        if (!form->SerialDriver->IsOpen()) return result.problem = "the tool did not open COM1", result;
        DialogAnswerer dialogs(*form);
        form->Connect->click();
        board.WriteStdin("reset\n");
        done = WaitFor(
            [&] { return !form->downloadMode() || dialogs.shown.size() > 1 ||
                         (!dialogs.shown.isEmpty() && dialogs.shown.front() != QStringLiteral("Transfer Compelete")); },
            limit);
        status = form->lblMessage->text();
    } else {
        // Its console lines and progress go, as to a terminal, into memory.
        flash::FlashOptions options;
        options.timeout = std::chrono::duration_cast<std::chrono::seconds>(limit);
        std::ostringstream out, err;
        flash::FlashRun run(options, true, out, false, err);
        // The reset once it has armed, from inside its event loop.
        QTimer::singleShot(0, [&] { board.WriteStdin("reset\n"); });
        done = run.Run() == flash::kFlashed;
        status = done ? QStringLiteral("Programming complete") : QString::fromStdString(run.report().message);
    }
    board.CloseStdin();
    if (board.Wait(30s) != 0) return result.problem = "the board did not end cleanly", result;
    if (!done || status != QStringLiteral("Programming complete"))
        return result.problem = "the download did not complete: " + status.toStdString(), result;

    auto summary = ParseSummary(ReadFile(dir / "board-summary.txt"));
    for (const char* key : {"checksum_errors", "framing_errors", "address_errors", "stray_bytes"})
        if (summary[key] != "0") return result.problem = std::string(key) + "=" + summary[key], result;
    if (summary["data_bytes"] != std::to_string(dataBytes) || summary["end_records"] != "1")
        return result.problem = "the board took " + summary["data_bytes"] + " data bytes", result;
    if (ReadFile(dir / "flash.bin") != ReadFile(dir / "data.bin"))
        return result.problem = "the flash differs from the image's data", result;
    if (!services.first || !services.last || !watcher.ended()) return result.problem = "missing timestamps", result;

    result.seconds = Seconds(*watcher.ended() - *services.first);
    result.allSendSeconds = Seconds(*services.last - *services.first);
    result.allRunning = services.lastSched.running - services.firstSched.running;
    result.allWaiting = services.lastSched.waiting - services.firstSched.waiting;
    if (services.bound) {
        result.sendSeconds = Seconds(*services.last - *services.bound);
        result.sendThreadCpu = services.lastThreadCpu - services.boundThreadCpu;
        result.sendProcessCpu = services.lastProcessCpu - services.boundProcessCpu;
    }
    return result;
}

std::map<std::string, Transfer> g_transfers;

// One download by the window or by orba-flash's run, unpaced (baud 0) or
// paced, with its figures kept under `key` for the table at the end.
void MeasureDownload(benchmark::State& state, std::uint32_t baud, std::uint64_t size, Downloader downloader,
                     const std::string& key) {
    for (auto _ : state) {
        const Transfer t = RunTransfer(baud, size, downloader);
        if (!t.problem.empty()) {
            state.SkipWithError(t.problem.c_str());
            return;
        }
        state.SetIterationTime(t.seconds);
        state.counters["wire_bytes"] = static_cast<double>(t.wireBytes);
        if (baud == 0) state.counters["us_per_byte"] = t.seconds * 1e6 / static_cast<double>(t.wireBytes);
        else state.counters["over_line_time"] = t.seconds / (static_cast<double>(t.wireBytes) * 10 / baud);
        if (downloader == Downloader::Window && t.sendSeconds > 0)
            state.counters["tool_cpu"] = t.sendThreadCpu / t.sendSeconds;
        g_transfers[key] = t;
    }
}

std::uint64_t UnpacedSize() { return bench::EnvNumber("ORBA_BENCH_UNPACED_SIZE", 1 << 20, 1 << 20); }
std::uint64_t PacedSize() { return bench::EnvNumber("ORBA_BENCH_PACED_SIZE", 128 << 10, 1 << 20); }

void BM_TransferUnpaced(benchmark::State& state) {
    MeasureDownload(state, 0, UnpacedSize(), Downloader::Window, "unpaced");
}

void BM_FlashUnpaced(benchmark::State& state) {
    MeasureDownload(state, 0, UnpacedSize(), Downloader::Flasher, "flash-unpaced");
}

void BM_FlashPaced(benchmark::State& state) {
    const auto baud = static_cast<std::uint32_t>(state.range(0));
    MeasureDownload(state, baud, PacedSize(), Downloader::Flasher, "flash-paced" + std::to_string(baud));
}

void BM_TransferPaced(benchmark::State& state) {
    const auto baud = static_cast<std::uint32_t>(state.range(0));
    MeasureDownload(state, baud, PacedSize(), Downloader::Window, "paced" + std::to_string(baud));
}

// ---- Idle ------------------------------------------------------------------

struct Idle {
    double processCpu = 0;  // fraction of a core
    double threadCpu = 0;
    double wall = 0;
};
std::optional<Idle> g_idle, g_idleReference;

void BM_IdleOpenPort(benchmark::State& state) {
    const auto span = std::chrono::seconds(bench::EnvNumber("ORBA_BENCH_IDLE_SECONDS", 10, 10));
    for (auto _ : state) {
        PtyPair pty;
        PrivateDeviceMap map;
        map.Map(1, pty.slavePath());
        TForm1 form;
        form.show();
        if (!form.SerialDriver->IsOpen()) {
            state.SkipWithError("the tool did not open COM1");
            return;
        }
        RunEventLoop(500ms);  // shown and settled
        const double p0 = RusageSeconds(RUSAGE_SELF), t0 = RusageSeconds(RUSAGE_THREAD);
        const auto w0 = Clock::now();
        RunEventLoop(span);
        Idle idle;
        idle.wall = Seconds(Clock::now() - w0);
        idle.processCpu = (RusageSeconds(RUSAGE_SELF) - p0) / idle.wall;
        idle.threadCpu = (RusageSeconds(RUSAGE_THREAD) - t0) / idle.wall;
        state.SetIterationTime(idle.wall);
        state.counters["cpu_percent"] = idle.processCpu * 100;
        g_idle = idle;
    }
}

// The least an idle open port needs: a 50 ms timer on the Qt event loop that
// asks the device how much is queued.
void BM_IdleReference(benchmark::State& state) {
    const auto span = std::chrono::seconds(bench::EnvNumber("ORBA_BENCH_IDLE_SECONDS", 10, 10));
    for (auto _ : state) {
        PtyPair pty;
        const int fd = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        QTimer poll;
        poll.setTimerType(Qt::PreciseTimer);
        QObject::connect(&poll, &QTimer::timeout, [fd] {
            int queued = 0;
            ::ioctl(fd, TIOCINQ, &queued);
        });
        poll.start(50);
        RunEventLoop(500ms);
        const double p0 = RusageSeconds(RUSAGE_SELF), t0 = RusageSeconds(RUSAGE_THREAD);
        const auto w0 = Clock::now();
        RunEventLoop(span);
        Idle idle;
        idle.wall = Seconds(Clock::now() - w0);
        idle.processCpu = (RusageSeconds(RUSAGE_SELF) - p0) / idle.wall;
        idle.threadCpu = (RusageSeconds(RUSAGE_THREAD) - t0) / idle.wall;
        ::close(fd);
        state.SetIterationTime(idle.wall);
        state.counters["cpu_percent"] = idle.processCpu * 100;
        g_idleReference = idle;
    }
}

// ---- Flood -----------------------------------------------------------------

std::string FloodLine(std::uint64_t n) {
    char text[64];
    std::snprintf(text, sizeof text, "flood %08llu 0123456789abcdefghijklmnop", static_cast<unsigned long long>(n));
    std::string line(text, 38);
    return line + "\r\n";
}

// Writes numbered 40-byte lines into the master at `baud`, byte n at
// t0 + n x byte time, for `span`; then stops at a line's end.
class FloodWriter {
public:
    FloodWriter(int master, std::uint32_t baud, Clock::duration span) {
        thread_ = std::thread([=, this] {
            const auto t0 = Clock::now();
            const auto end = t0 + span;
            std::string pending;
            std::uint64_t due = 0, sent = 0;
            for (;;) {
                const auto now = Clock::now();
                const auto us = std::chrono::duration_cast<std::chrono::microseconds>(now - t0).count();
                due = static_cast<std::uint64_t>(us) * baud / 10'000'000 + 1;
                const bool stopping = now >= end;
                while (!stopping && sent + pending.size() < due) pending += FloodLine(lines_++);
                // Only what is due goes, so the line stays paced.
                const std::size_t allowed = static_cast<std::size_t>(std::min<std::uint64_t>(
                    pending.size(), stopping ? pending.size() : (due > sent ? due - sent : 0)));
                if (allowed > 0) {
                    const ssize_t put = ::write(master, pending.data(), allowed);
                    if (put > 0) {
                        pending.erase(0, static_cast<std::size_t>(put));
                        sent += static_cast<std::uint64_t>(put);
                    } else if (put < 0 && errno != EAGAIN && errno != EINTR) {
                        failed_ = true;
                        break;
                    }
                }
                if (!stopping) maxBehind_ = std::max<std::uint64_t>(maxBehind_, due > sent ? due - sent : 0);
                if (stopping && pending.empty()) break;
                std::this_thread::sleep_for(1ms);
            }
            bytes_ = sent;
            done_ = true;
        });
    }
    ~FloodWriter() {
        if (thread_.joinable()) thread_.join();
    }
    bool done() const { return done_; }
    std::uint64_t lines() const { return lines_; }
    std::uint64_t bytes() const { return bytes_; }
    std::uint64_t maxBehind() const { return maxBehind_; }
    bool failed() const { return failed_; }

private:
    std::thread thread_;
    std::atomic<bool> done_{false}, failed_{false};
    std::atomic<std::uint64_t> lines_{0}, bytes_{0}, maxBehind_{0};
};

struct Flood {
    std::uint64_t sent = 0, captured = 0, lost = 0;
    bool inOrder = false;
    double seconds = 0, threadCpu = 0;
    long rssWarm = 0, rssEnd = 0, rssMax = 0;
    std::uint64_t writerBehind = 0;
};
std::optional<Flood> g_flood;

void BM_ConsoleFlood115200(benchmark::State& state) {
    const auto span = std::chrono::seconds(bench::EnvNumber("ORBA_BENCH_FLOOD_SECONDS", 10, 60));
    for (auto _ : state) {
        QTemporaryDir work;
        ScopedCwd cwd(work.path());
        PtyPair pty;
        PrivateDeviceMap map;
        map.Map(1, pty.slavePath());
        TForm1 form;
        form.show();
        if (!form.SerialDriver->IsOpen()) {
            state.SkipWithError("the tool did not open COM1");
            return;
        }
        form.btnOpenFile->click();
        if (!form.captureOn()) {
            state.SkipWithError("the capture did not open");
            return;
        }
        RunEventLoop(300ms);
        Flood flood;
        std::vector<long> rss;
        QTimer sample;
        QObject::connect(&sample, &QTimer::timeout, [&] { rss.push_back(bench::ResidentKiB()); });
        sample.start(500);
        const double t0 = RusageSeconds(RUSAGE_THREAD);
        const auto w0 = Clock::now();
        {
            FloodWriter writer(pty.master(), 115200, span);
            WaitFor([&] { return writer.done(); }, span + 60s, 100ms);
            flood.sent = writer.lines();
            flood.writerBehind = writer.maxBehind();
            // Until the tool has taken and captured the last line.
            const std::uint64_t bytes = writer.bytes();
            WaitFor([&] { return static_cast<std::uint64_t>(QFileInfo(QStringLiteral("ghc")).size()) >= bytes; },
                    10s, 100ms);
        }
        flood.seconds = Seconds(Clock::now() - w0);
        flood.threadCpu = (RusageSeconds(RUSAGE_THREAD) - t0) / flood.seconds;
        sample.stop();
        form.btnCloseFile->click();

        std::string expected;
        for (std::uint64_t n = 0; n < flood.sent; ++n) expected += FloodLine(n);
        const std::string captured = ReadFile(fs::path(work.path().toStdString()) / "ghc");
        flood.inOrder = captured == expected;
        std::uint64_t found = 0;
        for (std::size_t at = 0; (at = captured.find("flood ", at)) != std::string::npos; at += 6) ++found;
        flood.captured = found;
        flood.lost = flood.sent > found ? flood.sent - found : 0;
        if (rss.size() >= 3) {
            // After the first fifth: the console has filled up and been emptied once.
            const std::size_t warm = std::max<std::size_t>(1, rss.size() / 5);
            flood.rssWarm = rss[warm];
            flood.rssEnd = rss.back();
            flood.rssMax = *std::max_element(rss.begin() + static_cast<std::ptrdiff_t>(warm), rss.end());
        }
        state.SetIterationTime(flood.seconds);
        state.counters["lines"] = static_cast<double>(flood.sent);
        state.counters["lost"] = static_cast<double>(flood.lost);
        state.counters["rss_growth_kib"] = static_cast<double>(flood.rssEnd - flood.rssWarm);
        g_flood = flood;
    }
}

std::string Fixed(double value, int digits) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", digits, value);
    return text;
}

void PrintFigures() {
    constexpr double kByteTime115200 = 1e6 * 10 / 115200;  // 86.8 us
    if (g_transfers.count("unpaced")) {
        const Transfer& t = g_transfers["unpaced"];
        const double us = t.seconds * 1e6 / static_cast<double>(t.wireBytes);
        bench::Figure("2", "unpaced download, us per wire byte / byte time at 115200", us / kByteTime115200, "x",
                      Fixed(us, 2) + " us per byte, " + Fixed(static_cast<double>(t.wireBytes) / t.seconds / 1000, 1) +
                          " kB/s, " + std::to_string(t.wireBytes) + " wire bytes in " + Fixed(t.seconds, 2) +
                          " s; the tool handed the last byte over after " + Fixed(t.allSendSeconds, 2) +
                          " s, its GUI thread running " + Fixed(100 * t.allRunning / t.allSendSeconds, 0) +
                          "% of that, waiting for a processor " + Fixed(100 * t.allWaiting / t.allSendSeconds, 0) +
                          "%, blocked (line full) " +
                          Fixed(100 * (t.allSendSeconds - t.allRunning - t.allWaiting) / t.allSendSeconds, 0) +
                          "%; board verified the flash");
    }
    if (!g_transfers.empty())
        std::cout << "the simulated board ran at nice " << (g_boardReniced ? std::to_string(kBoardNice) : "0 (renice refused)")
                  << std::endl;
    for (std::uint32_t baud : {57600u, 115200u}) {
        const std::string key = "paced" + std::to_string(baud);
        if (!g_transfers.count(key)) continue;
        const Transfer& t = g_transfers[key];
        const double line = static_cast<double>(t.wireBytes) * 10 / baud;
        bench::Figure("3", "download at " + std::to_string(baud) + ", transfer time / line time", t.seconds / line, "x",
                      "goal <= 1.01; " + Fixed(t.seconds, 3) + " s for " + std::to_string(t.wireBytes) +
                          " wire bytes, line time " + Fixed(line, 3) + " s; board verified the flash");
        if (baud == 115200 && t.sendSeconds > 0)
            bench::Figure("4", "tool CPU while sending at 115200", 100 * t.sendThreadCpu / t.sendSeconds, "% of a core",
                          "goal <= 5%; GUI thread (getrusage RUSAGE_THREAD) " + Fixed(t.sendThreadCpu, 2) + " s over " +
                              Fixed(t.sendSeconds, 2) + " s of line-bound sending (past the first 32 KiB); whole process " +
                              Fixed(100 * t.sendProcessCpu / t.sendSeconds, 1) + "%");
    }
    // orba-flash beside the window: the same quantities, and the ratio to
    // the window's of this run.
    if (g_transfers.count("flash-unpaced")) {
        const Transfer& t = g_transfers["flash-unpaced"];
        const double us = t.seconds * 1e6 / static_cast<double>(t.wireBytes);
        std::string against;
        if (g_transfers.count("unpaced")) {
            const Transfer& w = g_transfers["unpaced"];
            against = "; window " + Fixed(w.seconds * 1e6 / static_cast<double>(w.wireBytes), 2) +
                      " us per byte (flasher/window " + Fixed(t.seconds / w.seconds, 3) + ")";
        }
        bench::Figure("2f", "orba-flash unpaced download, us per wire byte / byte time at 115200",
                      us / kByteTime115200, "x",
                      Fixed(us, 2) + " us per byte, " + std::to_string(t.wireBytes) + " wire bytes in " +
                          Fixed(t.seconds, 2) + " s" + against + "; board verified the flash");
    }
    for (std::uint32_t baud : {57600u, 115200u}) {
        const std::string key = "flash-paced" + std::to_string(baud);
        if (!g_transfers.count(key)) continue;
        const Transfer& t = g_transfers[key];
        const double line = static_cast<double>(t.wireBytes) * 10 / baud;
        std::string against;
        if (g_transfers.count("paced" + std::to_string(baud)))
            against = "; window " + Fixed(g_transfers["paced" + std::to_string(baud)].seconds / line, 3) + "x";
        bench::Figure("3f", "orba-flash download at " + std::to_string(baud) + ", transfer time / line time",
                      t.seconds / line, "x",
                      Fixed(t.seconds, 3) + " s for " + std::to_string(t.wireBytes) + " wire bytes, line time " +
                          Fixed(line, 3) + " s" + against + "; board verified the flash");
    }
    if (g_idle) {
        const double ref = g_idleReference ? g_idleReference->processCpu : 0;
        bench::Figure("6", "idle, port open, nothing arriving", 100 * g_idle->processCpu, "% of a core",
                      "goal < 1%; over " + Fixed(g_idle->wall, 1) + " s; GUI thread " +
                          Fixed(100 * g_idle->threadCpu, 2) + "%" +
                          (g_idleReference ? "; bare 50 ms poll loop " + Fixed(100 * ref, 2) + "% (ratio " +
                                                 (ref > 0 ? Fixed(g_idle->processCpu / ref, 1) : std::string("-")) + ")"
                                           : std::string()));
    }
    if (g_flood) {
        const Flood& f = *g_flood;
        bench::Figure("7", "console flood at 115200, lines lost", static_cast<double>(f.lost), "lines",
                      "goal 0; " + std::to_string(f.captured) + " of " + std::to_string(f.sent) + " lines in ghc" +
                          (f.inOrder ? ", byte for byte in order" : ", NOT equal to what was sent") + ", " +
                          Fixed(f.seconds, 1) + " s; RSS " + std::to_string(f.rssWarm) + " KiB after warm-up, " +
                          std::to_string(f.rssEnd) + " KiB at the end (max " + std::to_string(f.rssMax) +
                          "); tool GUI thread " + Fixed(100 * f.threadCpu, 1) + "% of a core; writer at most " +
                          std::to_string(f.writerBehind) + " bytes behind its schedule");
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("ORBA_TOOLS_DIR")) qputenv("ORBA_TOOLS_DIR", ORBA_TOOLS_DIR_DEFAULT);
    QApplication app(argc, argv);

    benchmark::RegisterBenchmark("BM_TransferUnpaced", BM_TransferUnpaced)
        ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_TransferPaced", BM_TransferPaced)
        ->Arg(57600)->Arg(115200)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_FlashUnpaced", BM_FlashUnpaced)
        ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_FlashPaced", BM_FlashPaced)
        ->Arg(57600)->Arg(115200)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_IdleOpenPort", BM_IdleOpenPort)
        ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_IdleReference", BM_IdleReference)
        ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_ConsoleFlood115200", BM_ConsoleFlood115200)
        ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

    benchmark::Initialize(&argc, argv);
    bench::CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintFigures();
    benchmark::Shutdown();
    return 0;
}
