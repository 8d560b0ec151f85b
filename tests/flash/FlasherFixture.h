// orba-flash as a child process against the simulated board on a
// pseudo-terminal: what the board was told, what the flasher said (stdout,
// stderr, exit status) and what the board verified at the end.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "tests/e2e/SimulatedBoard.h"

namespace flashtest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Image {
    fs::path path;
    std::string file;
    std::string data;  // the bytes its data records carry
};

// A flasher process; stdout and stderr kept apart.
class Flasher {
public:
    explicit Flasher(const fs::path& workDir);
    ~Flasher();
    // Another of the project's programs in its place (orba-term), run as is.
    void RunInstead(const fs::path& program) { instead_ = program; }
    // Another Windows program in the place of orba-flash.exe under Wine
    // (orba-term.exe).
    void RunExeInstead(const fs::path& exe) { exeInstead_ = exe; }

    // Starts it with `args`; `environment` entries are added to the test's.
    bool Start(const std::vector<std::string>& args, const std::vector<std::string>& environment = {});
    // Waits (running the event loop) until stderr holds `text`, or the
    // flasher has ended; whether the text came.
    bool WaitForStderr(const std::string& text, std::chrono::milliseconds within = 60s);
    // Waits (polling every 50 ms at most) until `done`, or the flasher has
    // ended; whether it was done.
    bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds within = 60s);
    // Its exit status once ended, or nothing by the deadline; `meanwhile`
    // runs at every turn of the wait.
    std::optional<int> Wait(std::chrono::milliseconds within = 120s, const std::function<void()>& meanwhile = {});
    // Its stderr goes to this file (a terminal) instead of a pipe.
    void StderrTo(const std::string& path) { process_.setStandardErrorFile(QString::fromStdString(path)); }
    // All three standard streams on this terminal instead of pipes.
    void AllOn(const std::string& terminal);
    void Signal(int number);
    // Bytes to its standard input, a pipe; the pipe's end.
    bool WriteStdin(const std::string& bytes);
    void CloseStdin() { process_.closeWriteChannel(); }
    qint64 pid() const { return process_.processId(); }

    std::string Stdout();
    std::string Stderr();

private:
    void Collect();
    QProcess process_;
    fs::path instead_;
    fs::path exeInstead_;
    bool onTerminal_ = false;  // no pipes to collect from
    std::string out_, err_;
};

// One board in a folder of its own, with its own device map.
struct Bench {
    explicit Bench(const fs::path& root);
    fs::path folder;
    SimulatedBoard board;
    std::string device;
};

// The faults of an --json report against the published schema
// (flash/report.schema.json), checked by Debian's python3-jsonschema; empty
// when it holds.
std::string ReportSchemaFaults(const fs::path& report);

class FlasherTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(work_.isValid()); }

    fs::path Work() const { return fs::path(work_.path().toStdString()); }
    // os.hex.tmp under `folder` (the work folder by default), made by the
    // image generator from `recipe`.
    Image MakeImage(const std::vector<std::string>& recipe, const fs::path& folder = {});
    // A board started with `boardArgs` in a folder of its own.
    std::unique_ptr<Bench> StartBoard(const std::string& name, const std::vector<std::string>& boardArgs = {});

    QTemporaryDir work_;
};

}  // namespace flashtest
