// A production line: N simulated boards, each paced at 57600 bits/s on its
// own pseudo-terminal and mapped as COM1..COMn, flashed by one orba-flash
// with every port, then the same boards flashed by one orba-flash each, at
// once, in the same run.
//
//  S1. Every board's transfer (its "COMn:   0%" line, printed as the first
//      image byte goes, to the board's summary counting the end record)
//      over its line time (ten bits a byte): the worst of the N, one
//      process, beside the worst of the N processes.
//  S2. Processor time (user and system, from wait4) of the one process
//      beside the sum of the N processes'.
//  S3. Resident memory (peak) of the one process over that of one
//      single-board process (the median of the N), per board added.
//
// Sizes (environment): ORBA_BENCH_STATION_BOARDS (8 and 32, or one count),
// ORBA_BENCH_STATION_SIZE (image data, 16K; full 64K).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "bench/FlashProcess.h"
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

using bench::FlashProcess;

struct Board {
    fs::path folder;
    std::unique_ptr<tooltest::ChildProcess> sim;
    bool resetSent = false;
    std::optional<Clock::time_point> start, end;
};

struct Station {
    fs::path root, config, image;
    std::uint64_t wireBytes = 0;
    std::vector<Board> boards;
};

std::string Port(std::size_t i) { return "COM" + std::to_string(i + 1); }

bool MakeStation(Station& station, const fs::path& root, std::size_t count, std::uint64_t size) {
    station.root = root;
    station.config = root / "config";
    station.image = root / "os.hex.tmp";
    fs::create_directories(station.config);
    if (tooltest::RunToEnd(tooltest::ToolPath("orba-mkimage"),
                           {"--out", station.image.string(), "--data-out", (root / "data.bin").string(), "--seed", "5",
                            "--type", "3", "--record-bytes", "32", "--size", std::to_string(size)}) != 0)
        return false;
    std::istringstream lines(ReadFile(station.image));
    for (std::string line; std::getline(lines, line);) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        if (line.size() >= 2) station.wireBytes += 2 + (line.size() - 2) / 2 + 1;
    }
    station.boards.resize(count);
    return true;
}

// Every board (again) from its start: a fresh simulated board on a fresh pty.
bool StartBoards(Station& station) {
    for (std::size_t i = 0; i < station.boards.size(); ++i) {
        Board& board = station.boards[i];
        if (board.sim) {
            board.sim->CloseStdin();
            board.sim->Wait(20s);
        }
        board = Board{};
        board.folder = station.root / ("board" + std::to_string(i + 1));
        fs::remove_all(board.folder);
        fs::create_directories(board.folder);
        board.sim = std::make_unique<tooltest::ChildProcess>(
            tooltest::ToolPath("orba-board-sim"),
            std::vector<std::string>{"--com", std::to_string(i + 1), "--print-path", "--config-home",
                                     station.config.string(), "--summary", (board.folder / "summary.txt").string(),
                                     "--flash-out", (board.folder / "flash.bin").string(), "--quiet", "--baud",
                                     std::to_string(kBaud)});
        if (!board.sim->started() || !board.sim->ReadLine(20s)) return false;
    }
    return true;
}

// Board i's part of a line: for the one process, its port follows the
// program's name; a process of its own has the board to itself.
std::optional<std::size_t> BoardOf(const std::string& line, std::size_t flasher, bool oneProcess) {
    if (!oneProcess) return flasher;
    const std::string prefix = "orba-flash: COM";
    if (line.rfind(prefix, 0) != 0) return std::nullopt;
    const std::size_t colon = line.find(':', prefix.size());
    if (colon == std::string::npos) return std::nullopt;
    return std::size_t(std::stoul(line.substr(prefix.size(), colon - prefix.size()))) - 1;
}

// Where a board's flash first differs from the image, and what the board
// counted, so that a failing run says which bytes and whose fault.
std::string Difference(const Board& board, const std::string& data) {
    const std::string flash = ReadFile(board.folder / "flash.bin");
    std::size_t at = 0;
    while (at < flash.size() && at < data.size() && flash[at] == data[at]) ++at;
    std::string summary = ReadFile(board.folder / "summary.txt");
    std::replace(summary.begin(), summary.end(), '\n', ' ');
    return " (" + std::to_string(flash.size()) + " bytes against " + std::to_string(data.size()) +
           ", first difference at " + std::to_string(at) + "; the board's summary: " + summary + ")";
}

struct Outcome {
    std::string problem;
    double worstOverLine = 0;
    double cpu = 0;              // every flasher's, summed
    std::vector<long> maxRssKiB;  // each flasher's peak
};

Outcome Flash(Station& station, bool oneProcess) {
    Outcome outcome;
    if (!StartBoards(station)) {
        outcome.problem = "a board did not come up";
        return outcome;
    }
    std::vector<std::unique_ptr<FlashProcess>> flashers;
    const std::vector<std::string> common = {"--image", station.image.string(), "--timeout", "600"};
    if (oneProcess) {
        std::vector<std::string> args = common;
        for (std::size_t i = 0; i < station.boards.size(); ++i) args.insert(args.end(), {"--port", Port(i)});
        flashers.push_back(std::make_unique<FlashProcess>(args, station.config, station.root));
    } else {
        for (std::size_t i = 0; i < station.boards.size(); ++i) {
            std::vector<std::string> args = common;
            args.insert(args.end(), {"--port", Port(i)});
            flashers.push_back(std::make_unique<FlashProcess>(args, station.config, station.root));
        }
    }
    const auto deadline = Clock::now() + 900s;
    for (;;) {
        for (std::size_t f = 0; f < flashers.size(); ++f)
            for (const std::string& line : flashers[f]->Lines()) {
                const std::optional<std::size_t> i = BoardOf(line, f, oneProcess);
                if (!i || *i >= station.boards.size()) continue;
                Board& board = station.boards[*i];
                if (!board.resetSent && line.find("armed") != std::string::npos)
                    board.resetSent = board.sim->WriteStdin("reset\n");
                else if (!board.start && line.find("  0%") != std::string::npos)
                    board.start = Clock::now();
            }
        bool all = true;
        for (Board& board : station.boards)
            if (board.start && !board.end &&
                ReadFile(board.folder / "summary.txt").find("end_records=1") != std::string::npos)
                board.end = Clock::now();
        for (auto& flasher : flashers)
            if (!flasher->Reap(false)) all = false;
        if (all || Clock::now() >= deadline) break;
        std::this_thread::sleep_for(2ms);
    }
    const double line = double(station.wireBytes) * 10.0 / kBaud;
    const std::string how = oneProcess ? "one process: " : "a process each: ";
    for (auto& flasher : flashers) {
        if (!flasher->status() || *flasher->status() != 0)
            outcome.problem = how + "a flasher ended with " + std::to_string(flasher->status().value_or(-1));
        outcome.cpu += flasher->cpu();
        outcome.maxRssKiB.push_back(flasher->maxRssKiB());
    }
    const std::string data = ReadFile(station.root / "data.bin");
    for (std::size_t i = 0; i < station.boards.size(); ++i) {
        Board& board = station.boards[i];
        if (!board.start || !board.end) outcome.problem = how + Port(i) + ": its transfer was not seen";
        else outcome.worstOverLine = std::max(outcome.worstOverLine, Seconds(*board.end - *board.start) / line);
        if (outcome.problem.empty() && ReadFile(board.folder / "flash.bin") != data)
            outcome.problem = how + Port(i) + ": its flash differs from the image" + Difference(board, data);
    }
    return outcome;
}

fs::path g_root;

void BM_Station(benchmark::State& state) {
    const std::size_t count = std::size_t(state.range(0));
    for (auto _ : state) {
        Station station;
        if (!MakeStation(station, g_root / ("station" + std::to_string(count)), count,
                         bench::EnvNumber("ORBA_BENCH_STATION_SIZE", 16 << 10, 64 << 10))) {
            state.SkipWithError("no image");
            return;
        }
        const Outcome one = Flash(station, true);
        const Outcome each = Flash(station, false);
        for (const Outcome* o : {&one, &each})
            if (!o->problem.empty()) {
                state.SkipWithError(o->problem.c_str());
                return;
            }
        const double single = bench::Median(std::vector<double>(each.maxRssKiB.begin(), each.maxRssKiB.end()));
        const double perBoardKiB = (double(one.maxRssKiB.front()) - single) / double(count - 1);
        const std::string n = std::to_string(count);
        state.counters["one_worst_over_line"] = one.worstOverLine;
        state.counters["each_worst_over_line"] = each.worstOverLine;
        state.counters["one_cpu_s"] = one.cpu;
        state.counters["each_cpu_s"] = each.cpu;
        state.counters["rss_kib_per_board"] = perBoardKiB;
        bench::Figure("S1-" + n + "-one", n + " boards, one process: worst transfer over line time", one.worstOverLine,
                      "x", std::to_string(station.wireBytes) + " wire bytes a board at 57600");
        bench::Figure("S1-" + n + "-each", n + " boards, a process each: worst transfer over line time",
                      each.worstOverLine, "x", "the same boards, the same run");
        bench::Figure("S2-" + n, n + " boards: processor time of one process over the sum of " + n, one.cpu / each.cpu,
                      "x", std::to_string(one.cpu).substr(0, 5) + " s against " + std::to_string(each.cpu).substr(0, 5) +
                               " s");
        bench::Figure("S3-" + n, n + " boards in one process: peak memory a board added", perBoardKiB / 1024.0, "MiB",
                      std::to_string(one.maxRssKiB.front()) + " KiB against " + std::to_string(long(single)) +
                          " KiB for one board");
        for (Board& board : station.boards) {
            board.sim->CloseStdin();
            board.sim->Wait(20s);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("ORBA_TOOLS_DIR")) setenv("ORBA_TOOLS_DIR", ORBA_TOOLS_DIR_DEFAULT, 1);
    char pattern[] = "/tmp/orba-bench-station-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    g_root = pattern;
    auto* bm = benchmark::RegisterBenchmark("BM_Station", BM_Station);
    if (const char* boards = std::getenv("ORBA_BENCH_STATION_BOARDS"))
        bm->Arg(std::atoi(boards));
    else
        bm->Arg(8)->Arg(32);
    bm->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    bench::CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // ORBA_BENCH_KEEP=1 keeps the boards' folders (summaries, flashes) to look at.
    if (const char* keep = std::getenv("ORBA_BENCH_KEEP"); keep && *keep && std::string(keep) != "0") {
        std::fprintf(stderr, "kept: %s\n", g_root.c_str());
        return 0;
    }
    std::error_code ec;
    fs::remove_all(g_root, ec);
    return 0;
}
