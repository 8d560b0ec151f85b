/*
 * Gives benchmarks their settings, measurements and output lines. Sizes come from the environment,
 * and times from the kernel's CPU clocks. The reporter stores per-iteration results while the
 * benchmarks run, so lookups belong after the run. The drainer empties a descriptor on its own
 * thread, sharing only an atomic byte count with its owner, and a pipe tells that thread to stop.
 */
#include "bench/BenchSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <sstream>

namespace bench {

bool FullRun() {
    const char* full = std::getenv("ORBA_BENCH_FULL");
    return full && *full && std::string(full) != "0";
}

// A non-empty variable wins over both defaults, even in a full run. Base 0 also accepts hex (0x10
// is 16) and reads a leading 0 as octal. The suffix shifts the number: 64K becomes 64 << 10 =
// 65536. Text without a number gives 0.
std::uint64_t EnvNumber(const char* name, std::uint64_t quick, std::uint64_t full) {
    const char* text = std::getenv(name);
    if (!text || !*text) return FullRun() ? full : quick;
    char* end = nullptr;
    std::uint64_t value = std::strtoull(text, &end, 0);
    if (end && (*end == 'K' || *end == 'k')) value <<= 10;
    if (end && (*end == 'M' || *end == 'm')) value <<= 20;
    return value;
}

namespace {
double Seconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}
}  // namespace

double ThreadCpuSeconds() { return Seconds(CLOCK_THREAD_CPUTIME_ID); }
double ProcessCpuSeconds() { return Seconds(CLOCK_PROCESS_CPUTIME_ID); }

long ResidentKiB() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    // statm counts pages, so with 4096-byte pages 1000 resident pages make 1000 * 4 = 4000 KiB.
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

void Figure(const std::string& id, const std::string& name, double value, const std::string& unit,
            const std::string& detail) {
    std::ostringstream line;
    line << "figure " << id << " " << name << ": ";
    if (unit == "x") line << std::fixed << std::setprecision(3) << value;  // ratios
    else line << std::setprecision(4) << value;
    line << " " << unit;
    if (!detail.empty()) line << " | " << detail;
    std::cout << line.str() << std::endl;
}

CollectingReporter::CollectingReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

void CollectingReporter::ReportRuns(const std::vector<Run>& runs) {
    for (const Run& run : runs) {
        // Failed runs are left out of the results but still reach the console table below;
        // skipping zero iterations also avoids dividing by zero.
        if (run.error_occurred || run.iterations == 0) continue;
        Result result;
        result.iterations = run.iterations;
        // The library accumulates time over all iterations: 0.5 s over 1000 iterations is stored
        // as 0.0005 s.
        result.realSeconds = run.real_accumulated_time / static_cast<double>(run.iterations);
        result.cpuSeconds = run.cpu_accumulated_time / static_cast<double>(run.iterations);
        for (const auto& [name, counter] : run.counters) result.counters[name] = counter.value;
        results_.emplace_back(run.benchmark_name(), std::move(result));
    }
    ConsoleReporter::ReportRuns(runs);
}

// The pointer leads into results_, so a later ReportRuns that grows the vector can invalidate it.
// With repeated names the first run is returned.
const CollectingReporter::Result* CollectingReporter::Find(const std::string& name) const {
    for (const auto& [n, r] : results_)
        if (n == name) return &r;
    return nullptr;
}

std::vector<const CollectingReporter::Result*> CollectingReporter::All(const std::string& prefix) const {
    std::vector<const Result*> out;
    for (const auto& [n, r] : results_)
        if (n.rfind(prefix, 0) == 0) out.push_back(&r);
    return out;
}

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    // An even count averages the two middle values: 1, 2, 3, 10 has mid 2 and gives (2 + 3) / 2 =
    // 2.5.
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// fd must be non-blocking, since the thread reads before it polls and a blocked read would not
// notice the stop pipe. It stays the caller's to close, after this object is gone. Without a stop
// pipe no thread starts and the count stays 0.
Drainer::Drainer(int fd) : fd_(fd) {
    if (pipe2(stopPipe_, O_CLOEXEC) != 0) return;
    thread_ = std::thread([this] {
        pthread_setname_np(pthread_self(), "drain");  // told apart in perf and strace
        static thread_local char buffer[1 << 16];
        pollfd fds[2] = {{fd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        for (;;) {
            // Read until the master is empty, then wait: a read per wake-up
            // takes whatever the line discipline holds (up to 4 KiB).
            const ssize_t got = ::read(fd_, buffer, sizeof buffer);
            if (got > 0) {
                bytes_.fetch_add(static_cast<std::uint64_t>(got), std::memory_order_relaxed);
                continue;
            }
            // No slave side open (before the port opens, after it closes):
            // the master reads EIO and polls as hung up until one is.
            if (got < 0 && errno == EIO) {
                // Polls the stop pipe alone for 1 ms, because a hung-up master would make a joint
                // poll return at once and the loop spin.
                if (::poll(&fds[1], 1, 1) != 0) return;
                continue;
            }
            if (got < 0 && errno != EAGAIN && errno != EINTR) return;
            if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
            if (fds[1].revents) return;
            if (fds[0].revents & (POLLERR | POLLNVAL)) return;
            // A hang-up with no input left gets the same 1 ms pause; if POLLIN is set too, the
            // remaining bytes are read first.
            if ((fds[0].revents & (POLLHUP | POLLIN)) == POLLHUP && ::poll(&fds[1], 1, 1) != 0) return;
        }
    });
}

Drainer::~Drainer() {
    if (stopPipe_[1] >= 0) {
        const char stop = 's';
        (void)::write(stopPipe_[1], &stop, 1);
    }
    // The pipe is closed only after the join, as the thread still polls it until then. The stop
    // byte is never read, so later polls see it too.
    if (thread_.joinable()) thread_.join();
    for (int fd : stopPipe_)
        if (fd >= 0) ::close(fd);
}

}  // namespace bench
