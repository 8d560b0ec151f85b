// Helpers shared by the benchmarks: durations and sizes from the environment,
// CPU clocks, a pseudo-terminal drained at full speed, and the figure lines
// that scripts/bench.sh collects.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

namespace bench {

using Clock = std::chrono::steady_clock;

// ORBA_BENCH_FULL=1 asks for the full durations and sizes; `name` overrides
// either (a number, with an optional K or M suffix for sizes).
bool FullRun();
std::uint64_t EnvNumber(const char* name, std::uint64_t quick, std::uint64_t full);

// CPU seconds of the calling thread and of the whole process.
double ThreadCpuSeconds();
double ProcessCpuSeconds();
// Resident set size of this process in KiB.
long ResidentKiB();

// A line scripts/bench.sh collects into its table:
//   figure <id> <name>: <value> <unit> | <detail>
void Figure(const std::string& id, const std::string& name, double value, const std::string& unit,
            const std::string& detail);

// The console table as usual, and every run kept for the figures.
class CollectingReporter : public benchmark::ConsoleReporter {
public:
    // Colours only on a terminal: logs stay plain text.
    CollectingReporter();
    struct Result {
        double realSeconds = 0;  // per iteration
        double cpuSeconds = 0;   // per iteration
        std::int64_t iterations = 0;
        std::map<std::string, double> counters;
    };
    void ReportRuns(const std::vector<Run>& runs) override;
    // By the name the table shows; null if it did not run (filtered out).
    const Result* Find(const std::string& name) const;
    // Every run whose name starts with `prefix`, in the order they ran.
    std::vector<const Result*> All(const std::string& prefix) const;

private:
    std::vector<std::pair<std::string, Result>> results_;
};

// The median of `values` (0 when empty).
double Median(std::vector<double> values);

// Reads everything that arrives on `fd` (a pseudo-terminal's master) as fast
// as it can, on a thread of its own, until stopped.
class Drainer {
public:
    explicit Drainer(int fd);
    ~Drainer();
    Drainer(const Drainer&) = delete;
    Drainer& operator=(const Drainer&) = delete;
    std::uint64_t bytes() const { return bytes_.load(); }

private:
    int fd_;
    int stopPipe_[2] = {-1, -1};
    std::atomic<std::uint64_t> bytes_{0};
    std::thread thread_;
};

}  // namespace bench
