// Boards in a farm: orba-flash processes flashing simulated boards, each
// paced at 57600 bits/s, through the real port server (ser2net) or on a
// local pseudo-terminal, all started and watched from here.
//
//  F1. One board each way, one after the other: a local pty, rfc2217:// and
//      tcp://; each transfer's time (the flasher's 0% line, printed as the
//      first image byte goes, to the board's summary counting the end
//      record) over its line time (ten bits a byte), and
//      the flasher's processor time a wire byte while it streams.
//  F2. The same image to a local pty whose board reads as fast as it can
//      (unpaced): the reference for the processor time a byte; a paced
//      byte's cost over it, locally and over a farm port.
//  F3. Eight boards at once, each through its own ser2net port (rfc2217://)
//      to its own paced board, eight orba-flash processes: the worst
//      transfer over its line time, and the processor time of the whole
//      (flashers, boards, ser2net) over the wall time.
//  F4. ser2net stopped and started again while a flasher holds the port:
//      from the server's return (its ports listen again) to the flasher's
//      "is back" and to the first console line delivered after a reset.
//
// Durations (environment): ORBA_BENCH_FARM_SIZE (image data, 32K; full
// 128K), ORBA_BENCH_FARM_BOARDS (8).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "bench/FlashProcess.h"
#include "tests/net/PortServer.h"
#include "tests/tools/ChildProcess.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kBaud = 57600;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::string ReadFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// A process's time on a processor, every thread, in seconds (nanosecond
// counts from the scheduler, not clock ticks).
double ProcessRunSeconds(pid_t pid) {
    double total = 0;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream stat(task.path() / "schedstat");
        double running = 0;
        if (stat >> running) total += running * 1e-9;
    }
    return total;
}

using bench::FlashProcess;

// One board with its folder, map and image; its flasher once started.
struct Rig {
    fs::path folder;
    std::unique_ptr<tooltest::ChildProcess> board;
    std::unique_ptr<FlashProcess> flasher;
    std::uint64_t wireBytes = 0;
    bool armed = false, resetSent = false, done = false;
    std::optional<Clock::time_point> start, end;
    double cpuAtStart = 0, cpuAtEnd = 0;
    std::string problem;

    fs::path Link() const { return folder / "config" / "orba-monitor" / "devices" / "com1"; }
};

bool MakeRig(Rig& rig, const fs::path& folder, std::uint64_t size, bool paced) {
    rig.folder = folder;
    fs::create_directories(folder / "config");
    const auto made = tooltest::RunToEnd(tooltest::ToolPath("orba-mkimage"),
                                         {"--out", (folder / "os.hex.tmp").string(), "--data-out",
                                          (folder / "data.bin").string(), "--seed", "5", "--type", "3",
                                          "--record-bytes", "32", "--size", std::to_string(size)});
    if (made != 0) return false;
    // Wire bytes: per record its tag, a byte per hex pair and 0x0D.
    std::istringstream lines(ReadFile(folder / "os.hex.tmp"));
    for (std::string line; std::getline(lines, line);) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        if (line.size() >= 2) rig.wireBytes += 2 + (line.size() - 2) / 2 + 1;
    }
    std::vector<std::string> args = {"--com", "1", "--print-path", "--config-home", (folder / "config").string(),
                                     "--summary", (folder / "summary.txt").string(), "--flash-out",
                                     (folder / "flash.bin").string(), "--quiet"};
    if (paced) args.insert(args.end(), {"--baud", std::to_string(kBaud)});
    rig.board = std::make_unique<tooltest::ChildProcess>(tooltest::ToolPath("orba-board-sim"), args);
    return rig.board->started() && rig.board->ReadLine(20s).has_value();
}

// Runs every rig's flasher at once until all have ended (or the time is up).
void RunAll(std::vector<Rig*>& rigs, const std::vector<std::string>& ports, Clock::duration within) {
    for (std::size_t i = 0; i < rigs.size(); ++i)
        rigs[i]->flasher = std::make_unique<FlashProcess>(
            std::vector<std::string>{"--port", ports[i], "--timeout", "600"}, (rigs[i]->folder / "config").string(),
            rigs[i]->folder);
    const auto deadline = Clock::now() + within;
    for (;;) {
        bool all = true;
        for (Rig* rig : rigs) {
            for (const std::string& line : rig->flasher->Lines()) {
                if (!rig->resetSent && line.find("armed") != std::string::npos) {
                    rig->resetSent = rig->board->WriteStdin("reset\n");
                } else if (!rig->start && line.find("  0%") != std::string::npos) {
                    rig->start = Clock::now();
                    rig->cpuAtStart = ProcessRunSeconds(rig->flasher->pid());
                }
            }
            // The end: the board's summary counts the end record (it is
            // rewritten as things change), read at every turn of this loop.
            if (rig->start && !rig->end &&
                ReadFile(rig->folder / "summary.txt").find("end_records=1") != std::string::npos) {
                rig->end = Clock::now();
                rig->cpuAtEnd = ProcessRunSeconds(rig->flasher->pid());
            }
            if (!rig->flasher->Reap(false)) all = false;
        }
        if (all || Clock::now() >= deadline) break;
        rigs.front()->flasher->Wait(5);
    }
    for (Rig* rig : rigs) {
        if (!rig->flasher->status()) rig->problem = "the flasher did not end";
        else if (*rig->flasher->status() != 0) rig->problem = "exit status " + std::to_string(*rig->flasher->status());
        else if (!rig->start || !rig->end) rig->problem = "no transfer seen";
        else if (ReadFile(rig->folder / "flash.bin") != ReadFile(rig->folder / "data.bin"))
            rig->problem = "the flash differs from the image";
    }
}

double LineSeconds(const Rig& rig) { return double(rig.wireBytes) * 10.0 / kBaud; }
double OverLine(const Rig& rig) { return Seconds(*rig.end - *rig.start) / LineSeconds(rig); }
double UsPerByte(const Rig& rig) { return (rig.cpuAtEnd - rig.cpuAtStart) * 1e6 / double(rig.wireBytes); }

std::uint64_t ImageSize() { return bench::EnvNumber("ORBA_BENCH_FARM_SIZE", 32 << 10, 128 << 10); }

fs::path g_root;
std::map<std::string, double> g_usPerByte;

// F1, F2: one board at a time, each way.
void BM_OneBoard(benchmark::State& state, const std::string& way) {
    for (auto _ : state) {
        const bool paced = way != "pty-unpaced";
        Rig rig;
        if (!MakeRig(rig, g_root / way, ImageSize(), paced)) {
            state.SkipWithError("the board did not come up");
            return;
        }
        std::unique_ptr<nettest::PortServer> server;
        std::string port = "COM1";
        if (way == "rfc2217" || way == "tcp") {
            server = std::make_unique<nettest::PortServer>(rig.folder);
            const auto& e = server->Add(rig.Link());
            if (!server->Start()) {
                state.SkipWithError("ser2net did not start");
                return;
            }
            port = way == "rfc2217" ? e.RfcUrl() : e.RawUrl();
        }
        std::vector<Rig*> rigs = {&rig};
        RunAll(rigs, {port}, 300s);
        if (!rig.problem.empty()) {
            state.SkipWithError(rig.problem.c_str());
            return;
        }
        state.SetIterationTime(Seconds(*rig.end - *rig.start));
        state.counters["wire_bytes"] = double(rig.wireBytes);
        state.counters["us_per_byte"] = UsPerByte(rig);
        g_usPerByte[way] = UsPerByte(rig);
        if (paced) {
            state.counters["over_line_time"] = OverLine(rig);
            bench::Figure("F1-" + way, "transfer over line time, " + way + " at 57600", OverLine(rig), "x",
                          std::to_string(rig.wireBytes) + " wire bytes");
        }
        rig.board->CloseStdin();
        rig.board->Wait(20s);
    }
}

// F3: eight boards at once through one ser2net.
void BM_EightBoards(benchmark::State& state) {
    const int boards = static_cast<int>(bench::EnvNumber("ORBA_BENCH_FARM_BOARDS", 8, 8));
    for (auto _ : state) {
        std::vector<Rig> rigs(static_cast<std::size_t>(boards));
        nettest::PortServer server(g_root);
        std::vector<std::string> ports;
        for (int i = 0; i < boards; ++i) {
            if (!MakeRig(rigs[std::size_t(i)], g_root / ("farm" + std::to_string(i)), ImageSize(), true)) {
                state.SkipWithError("a board did not come up");
                return;
            }
            server.Add(rigs[std::size_t(i)].Link());
        }
        if (!server.Start()) {
            state.SkipWithError("ser2net did not start");
            return;
        }
        for (int i = 0; i < boards; ++i) ports.push_back(server.Exported(std::size_t(i)).RfcUrl());
        std::vector<Rig*> all;
        for (Rig& rig : rigs) all.push_back(&rig);
        // Everything this run started: flashers, boards and the server.
        const double cpuBefore = ProcessRunSeconds(server.pid()) + [&] {
            double boardsCpu = 0;
            for (Rig& rig : rigs) boardsCpu += ProcessRunSeconds(rig.board->pid());
            return boardsCpu;
        }();
        const auto wallStart = Clock::now();
        RunAll(all, ports, 600s);
        const double wall = Seconds(Clock::now() - wallStart);
        double cpu = ProcessRunSeconds(server.pid()) - cpuBefore, flashers = 0, worst = 0;
        for (Rig& rig : rigs) {
            if (!rig.problem.empty()) {
                state.SkipWithError(rig.problem.c_str());
                return;
            }
            cpu += ProcessRunSeconds(rig.board->pid());
            flashers += rig.flasher->cpu();
            worst = std::max(worst, OverLine(rig));
        }
        cpu += flashers;
        state.SetIterationTime(wall);
        state.counters["worst_over_line_time"] = worst;
        state.counters["cpu_of_a_core"] = cpu / wall;
        bench::Figure("F3-worst", std::to_string(boards) + " boards at once: worst transfer over line time", worst,
                      "x", "each through its own ser2net port to its own board at 57600");
        bench::Figure("F3-cpu", std::to_string(boards) + " boards at once: processor time of the whole",
                      100 * cpu / wall, "% of a core",
                      "flashers " + std::to_string(int(100 * flashers / wall)) + "% (with their start-up), " +
                          std::to_string(boards) + " boards and ser2net the rest, over " +
                          std::to_string(int(wall)) + " s");
        for (Rig& rig : rigs) {
            rig.board->CloseStdin();
            rig.board->Wait(20s);
        }
    }
}

// F4: the server's return to the port's and to the first console line.
void BM_ServerReturn(benchmark::State& state) {
    for (auto _ : state) {
        Rig rig;
        if (!MakeRig(rig, g_root / "return", 1 << 10, true)) {
            state.SkipWithError("the board did not come up");
            return;
        }
        nettest::PortServer server(rig.folder);
        const auto& exported = server.Add(rig.Link());
        if (!server.Start()) {
            state.SkipWithError("ser2net did not start");
            return;
        }
        const std::string port = exported.RfcUrl();
        rig.flasher = std::make_unique<FlashProcess>(std::vector<std::string>{"--port", port, "--timeout", "120"},
                                                     (rig.folder / "config").string(), rig.folder);
        auto waitFor = [&](const std::string& text, Clock::duration within) -> std::optional<Clock::time_point> {
            const auto deadline = Clock::now() + within;
            while (Clock::now() < deadline) {
                for (const std::string& line : rig.flasher->Lines())
                    if (line.find(text) != std::string::npos) return Clock::now();
                rig.flasher->Wait(1);
            }
            return std::nullopt;
        };
        if (!waitFor("armed", 20s) || !server.Stop() || !waitFor("lost", 20s)) {
            state.SkipWithError("the loss was not seen");
            return;
        }
        if (!server.Start()) {
            state.SkipWithError("ser2net did not start again");
            return;
        }
        const auto back = Clock::now();
        const auto reconnected = waitFor("is back", 20s);
        if (!reconnected) {
            state.SkipWithError("not back");
            return;
        }
        rig.board->WriteStdin("reset\n");
        // The banner's first line on the flasher's stdout.
        const auto firstLine = waitFor("vmfltot", 20s);
        if (!firstLine) {
            state.SkipWithError("no line after the return");
            return;
        }
        state.SetIterationTime(Seconds(*firstLine - back));
        state.counters["to_back_ms"] = Seconds(*reconnected - back) * 1000;
        state.counters["to_first_line_ms"] = Seconds(*firstLine - back) * 1000;
        bench::Figure("F4-back", "ser2net's return to the port back", Seconds(*reconnected - back) * 1000, "ms",
                      "reconnection every 250 ms while lost");
        bench::Figure("F4-line", "ser2net's return to the first console line delivered",
                      Seconds(*firstLine - back) * 1000, "ms", "the board reset once the port was back");
        kill(rig.flasher->pid(), SIGTERM);
        rig.flasher->Reap(true);
        rig.board->CloseStdin();
        rig.board->Wait(20s);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("ORBA_TOOLS_DIR")) setenv("ORBA_TOOLS_DIR", ORBA_TOOLS_DIR_DEFAULT, 1);
    char pattern[] = "/tmp/orba-bench-farm-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    g_root = pattern;
    for (const char* way : {"pty-unpaced", "pty", "rfc2217", "tcp"})
        benchmark::RegisterBenchmark((std::string("BM_OneBoard/") + way).c_str(),
                                     [w = std::string(way)](benchmark::State& s) { BM_OneBoard(s, w); })
            ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_EightBoards", BM_EightBoards)
        ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_ServerReturn", BM_ServerReturn)
        ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    bench::CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (const auto it = g_usPerByte.find("pty-unpaced"); it != g_usPerByte.end() && it->second > 0)
        for (const char* way : {"pty", "rfc2217", "tcp"})
            if (const auto paced = g_usPerByte.find(way); paced != g_usPerByte.end())
                bench::Figure(std::string("F2-") + way, std::string("paced byte's cost over an unpaced one, ") + way,
                              paced->second / it->second, "x",
                              "flasher CPU " + std::to_string(paced->second).substr(0, 5) + " us/byte against " +
                                  std::to_string(it->second).substr(0, 5) + " us/byte unpaced on a local pty");
    std::error_code ec;
    fs::remove_all(g_root, ec);
    benchmark::Shutdown();
    return 0;
}
