/*
 * Runs the flasher, or a program in its place, as a child process and gathers what it prints, so
 * that a test can wait on its output, on a condition or on its end. Choices of program and stream
 * redirections must come before Start, which reads them once. The waits and the output getters go
 * through Collect, which moves the pipes' contents into two growing strings. The rest prepares a
 * test's surroundings: a generated image, a board in its own folder and a schema check run through
 * Python.
 */
#include "tests/flash/FlasherFixture.h"

#include <signal.h>

#include <algorithm>
#include <cstdlib>

#include <QCoreApplication>
#include <QProcessEnvironment>

#include "tests/support/WaitUntil.h"
#include "tests/tools/ChildProcess.h"

namespace flashtest {
namespace {

// A wait on the process: `most` milliseconds at most, never past what is left.
int WithinMs(std::chrono::milliseconds left, int most) {
    // With 5000 ms left and a cap of 200 this gives 200; with 30 ms left it gives 30. The template
    // argument is spelled out because count() and `most` differ in type.
    return static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), most));
}

}  // namespace

Flasher::Flasher(const fs::path& workDir) { process_.setWorkingDirectory(QString::fromStdString(workDir.string())); }

// A test that fails midway may leave the process running; it is killed and waited for here, before
// process_ is destroyed.
Flasher::~Flasher() {
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished(10000);
    }
}

bool Flasher::Start(const std::vector<std::string>& args, const std::vector<std::string>& environment) {
    QStringList list;
    // orba-flash.exe (or the Windows program given) under Wine instead
    // (tests/windows/linux).
    QString program = QStringLiteral(ORBA_FLASH_PATH);
    const char* flashExe = std::getenv("ORBA_FLASH_EXE");
    // A program set by RunExeInstead comes before ORBA_FLASH_EXE, and one set by RunInstead
    // overrides both below. An unset variable becomes an empty string, since std::string must not
    // be built from null.
    const std::string exe = !exeInstead_.empty() ? exeInstead_.string() : flashExe ? flashExe : "";
    if (!instead_.empty()) {
        program = QString::fromStdString(instead_.string());
    } else if (!exe.empty()) {
        const char* loader = std::getenv("ORBA_WINE_LOADER");
        program = QString::fromUtf8(loader && *loader ? loader : "/usr/lib/wine/wine64");
        // The loader takes the Windows program as its first argument, so this goes in ahead of
        // `args`.
        list << QString::fromStdString(exe);
    }
    for (const std::string& arg : args) list << QString::fromStdString(arg);
    // setProcessEnvironment replaces the whole environment, so the test's own is the starting
    // point.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const std::string& entry : environment) {
        // Only the first '=' splits: "A=b=c" sets A to "b=c". A name already present gets the new
        // value.
        const auto eq = entry.find('=');
        env.insert(QString::fromStdString(entry.substr(0, eq)), QString::fromStdString(entry.substr(eq + 1)));
    }
    process_.setProcessEnvironment(env);
    process_.start(program, list);
    return process_.waitForStarted(20000);
}

void Flasher::Collect() {
    if (onTerminal_) return;
    // Reading empties QProcess's buffers, hence the appending: a text that arrives in two pieces
    // is still found whole.
    out_ += process_.readAllStandardOutput().toStdString();
    err_ += process_.readAllStandardError().toStdString();
}

// A look at the flasher's output, or at the condition, after each wait on
// the process: it ends the wait early when there is output, or the process
// has ended.
bool Flasher::WaitForStderr(const std::string& text, std::chrono::milliseconds within) {
    return testsupport::WaitUntil(
        [&] {
            Collect();
            return err_.find(text) != std::string::npos;
        },
        within,
        [&](std::chrono::milliseconds left) {
            // False gives up before the deadline, as an ended process will print nothing more.
            if (process_.state() == QProcess::NotRunning) return false;
            process_.waitForReadyRead(WithinMs(left, 200));
            return true;
        });
}

bool Flasher::WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds within) {
    return testsupport::WaitUntil(
        [&] {
            Collect();
            return done();
        },
        within,
        [&](std::chrono::milliseconds left) {
            if (process_.state() == QProcess::NotRunning) return false;
            // `done` may depend on something other than the process, which would not wake this
            // wait, so the cap of 50 ms sets how soon it is looked at again.
            process_.waitForFinished(WithinMs(left, 50));
            return true;
        });
}

std::optional<int> Flasher::Wait(std::chrono::milliseconds within, const std::function<void()>& meanwhile) {
    testsupport::WaitUntil([&] { return process_.state() == QProcess::NotRunning; }, within,
                           [&](std::chrono::milliseconds left) {
                               process_.waitForFinished(WithinMs(left, 50));
                               Collect();
                               if (meanwhile) meanwhile();
                               return true;
                           });
    // Picks up what was printed between the last turn and the end.
    Collect();
    // Death by a signal gives nothing, just as a missed deadline does. The process is not stopped
    // at the deadline; the destructor does that.
    if (process_.state() != QProcess::NotRunning || process_.exitStatus() != QProcess::NormalExit)
        return std::nullopt;
    return process_.exitCode();
}

void Flasher::AllOn(const std::string& terminal) {
    const QString path = QString::fromStdString(terminal);
    onTerminal_ = true;
    process_.setStandardInputFile(path);
    process_.setStandardOutputFile(path, QIODevice::Append);
    process_.setStandardErrorFile(path, QIODevice::Append);
}

bool Flasher::WriteStdin(const std::string& bytes) {
    if (process_.write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size()))
        return false;
    // write() only queues the bytes. The 20 s apply to each turn, and true means the pipe took
    // everything, not that the program has read it.
    while (process_.bytesToWrite() > 0)
        if (!process_.waitForBytesWritten(20000)) return false;
    return true;
}

void Flasher::Signal(int number) { ::kill(static_cast<pid_t>(process_.processId()), number); }

std::string Flasher::Stdout() {
    Collect();
    return out_;
}

std::string Flasher::Stderr() {
    Collect();
    return err_;
}

std::string ReportSchemaFaults(const fs::path& report, const char* schema) {
    const fs::path source = ORBA_SOURCE_DIR;
    QProcess check;
    // Python's own error messages arrive on stderr, so merging makes them part of the returned
    // text.
    check.setProcessChannelMode(QProcess::MergedChannels);
    check.start(QStringLiteral("/usr/bin/python3"),
                {QString::fromStdString((source / "tests" / "flash" / "check-report.py").string()),
                 QString::fromStdString((source / "flash" / schema).string()),
                 QString::fromStdString(report.string())});
    if (!check.waitForFinished(60'000)) return "the schema check did not finish";
    const std::string said = check.readAll().toStdString();
    // An empty result means the report holds, so a failure without output needs a text of its own.
    if (check.exitStatus() != QProcess::NormalExit || check.exitCode() != 0)
        return said.empty() ? "the schema check failed" : said;
    return {};
}

Bench::Bench(const fs::path& root) : folder(root), board(root, root / "config") {}

Image FlasherTest::MakeImage(const std::vector<std::string>& recipe, const fs::path& folder) {
    const fs::path where = folder.empty() ? Work() : folder;
    std::vector<std::string> args = {"--out", (where / "os.hex.tmp").string(), "--data-out",
                                     (where / "data.bin").string(), "--seed", "11"};
    args.insert(args.end(), recipe.begin(), recipe.end());
    EXPECT_EQ(tooltest::RunToEnd(tooltest::ToolPath("orba-mkimage"), args), 0);
    // The file names are fixed, so images that must exist side by side need different folders.
    return {where / "os.hex.tmp", ReadWholeFile(where / "os.hex.tmp"), ReadWholeFile(where / "data.bin")};
}

std::unique_ptr<Bench> FlasherTest::StartBoard(const std::string& name, const std::vector<std::string>& boardArgs) {
    const fs::path folder = Work() / name;
    fs::create_directories(folder / "config");
    auto bench = std::make_unique<Bench>(folder);
    bench->device = bench->board.Start(boardArgs);
    // ASSERT_* cannot be used in a function that returns a value, so after a failed start the
    // caller still gets a bench, with an empty device.
    EXPECT_FALSE(bench->device.empty()) << "the board came up";
    return bench;
}

}  // namespace flashtest
