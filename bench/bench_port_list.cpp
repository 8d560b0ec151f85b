// How long --list takes: the scan over a stand-in tree shaped as a machine
// with the kernel's 32 ttyS (two with a UART behind them), three USB
// adapters, a CDC-ACM board, a locked port and a device map; the scan of
// this machine; and the whole `orba-flash --list` process here, start to
// exit. The goal is under 50 ms for the user's command.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/BenchSupport.h"
#include "platform/PortList.h"
#include "platform/linux/PortScan.h"
#include "tests/support/PortTree.h"

// Times the port listing at three depths and prints one figure in milliseconds for each result
// found. Two benchmarks call the scan in-process and render its text, one over a built tree and
// one over the real machine; the third spawns the finished program and times it by hand. main
// registers them, runs them through a collecting reporter, then looks each result up by its run
// name, so the names in its table must match those the library reports.
extern char** environ;

namespace {

void BuildMachine(test_support::PortTree& tree) {
    // i < 2 holds for 0 and 1 alone, so ttyS0, made the kernel console below, is one of the two
    // with a UART.
    for (int i = 0; i < 32; ++i) tree.AddUart(i, i < 2);
    tree.AddUsbAdapter(0, {});
    tree.AddUsbAdapter(1, {"10c4", "ea60", "Silicon Labs", "CP2102 USB to UART Bridge Controller", "0001"}, "cp210x");
    tree.AddUsbAdapter(2, {"067b", "2303", "Prolific Technology Inc.", "USB-Serial Controller", ""}, "pl2303");
    tree.AddCdcAcm(0, {"2e8a", "000a", "Raspberry Pi", "Pico", "E6614C311B"});
    tree.LockByThisProcess("ttyUSB1", "minicom");
    tree.KernelConsole("ttyS0");
    tree.MapLink(1, tree.ById("ttyUSB0"));
    tree.MapUrl(2, "rfc2217://farm-3.lab:7001");
}

void BM_ListStandIn(benchmark::State& state) {
    test_support::PortTree tree;
    // Built once, ahead of the loop, so the cost of making the tree stays out of the timing.
    BuildMachine(tree);
    std::size_t ports = 0;
    for (auto _ : state) {
        const std::vector<platform::ListedPort> list = platform::ScanPorts(tree.roots());
        const std::string text = platform::PortListText(list);
        // Nothing reads the text, so this keeps the compiler from dropping the work that made it.
        benchmark::DoNotOptimize(text);
        ports = list.size();
    }
    state.counters["ports"] = static_cast<double>(ports);
}

void BM_ListThisMachine(benchmark::State& state) {
    std::size_t ports = 0;
    for (auto _ : state) {
        const std::vector<platform::ListedPort> list = platform::ListPorts();
        const std::string text = platform::PortListText(list);
        benchmark::DoNotOptimize(text);
        ports = list.size();
    }
    state.counters["ports"] = static_cast<double>(ports);
}

// orba-flash --list as the user runs it: the program's start, the scan, the
// text, the exit.
void BM_FlashListProcess(benchmark::State& state) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's stdout goes to /dev/null, which keeps its listing out of the figures printed
    // here; its stderr is still inherited.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    char program[] = ORBA_FLASH_PATH;
    char list[] = "--list";
    char* argv[] = {program, list, nullptr};
    for (auto _ : state) {
        const auto start = bench::Clock::now();
        pid_t pid = 0;
        if (posix_spawn(&pid, program, &actions, nullptr, argv, environ) != 0) {
            state.SkipWithError("orba-flash did not start");
            break;
        }
        int status = 0;
        // Waiting ends the measured span at the child's exit and also reaps it, so no zombies pile
        // up over the passes.
        waitpid(pid, &status, 0);
        // UseManualTime takes the time from here, in seconds, which is the default unit of
        // duration<double>.
        state.SetIterationTime(std::chrono::duration<double>(bench::Clock::now() - start).count());
        // A child ended by a signal fails the first test; one that exits with a code other than 0
        // fails the second.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("orba-flash --list failed");
            break;
        }
    }
    posix_spawn_file_actions_destroy(&actions);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::RegisterBenchmark("BM_ListStandIn", BM_ListStandIn)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_ListThisMachine", BM_ListThisMachine)->Unit(benchmark::kMillisecond);
    // Both settings become part of the reported name, "/iterations:20/manual_time", so a new count
    // here needs the same change in the table below.
    benchmark::RegisterBenchmark("BM_FlashListProcess", BM_FlashListProcess)
        ->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    bench::CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const struct {
        const char* run;
        const char* id;
        const char* name;
    } figures[] = {
        {"BM_ListStandIn", "L1", "--list scan, 32 ttyS (2 UARTs), 3 USB adapters, 1 CDC-ACM, a lock, a map"},
        {"BM_ListThisMachine", "L2", "--list scan of this machine"},
        {"BM_FlashListProcess/iterations:20/manual_time", "L3", "orba-flash --list on this machine, start to exit"},
    };
    // A benchmark without a result, such as one left out by a filter flag, prints no figure.
    // Seconds become milliseconds, 0.012 giving 12, and the port count is added only where the
    // benchmark set that counter, which the process one does not.
    for (const auto& figure : figures)
        if (const auto* result = reporter.Find(figure.run))
            bench::Figure(figure.id, figure.name, result->realSeconds * 1000, "ms",
                          result->counters.count("ports")
                              ? "goal: under 50 ms; ports listed: " +
                                    std::to_string(static_cast<int>(result->counters.at("ports")))
                              : "goal: under 50 ms");
    benchmark::Shutdown();
    return 0;
}
