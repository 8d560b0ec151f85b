// orba-monitor's command line, on the real program: --help, --version and
// --list need no display, --port opens the device it names as COM1 for this run and
// leaves the device map as it was.
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>

#include <QDeadlineTimer>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include "window-qt/WindowOptions.h"
#include "platform/PortList.h"
#include "platform/PortNames.h"
#include "platform/linux/DeviceMap.h"
#include "tests/support/PtyPair.h"

namespace {

namespace fs = std::filesystem;

// The status stays -1 when the program does not finish in time or ends by a crash, so a test that
// expects 0 or 2 fails in both cases.
struct Outcome {
    int status = -1;
    std::string out, err;
};

// Runs the program to its end with no display at all.
Outcome RunWithoutDisplay(const QStringList& args) {
    QProcess process;
    // The copy of this process's environment keeps everything but the display settings. With xcb
    // asked for and no DISPLAY set, the Qt platform cannot start, so an option answered only after
    // the application object is built would fail here.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(ORBA_MONITOR_PATH), args);
    Outcome run;
    // On a time-out the output stays empty, and the QProcess destructor kills the child that is
    // still running.
    if (!process.waitForFinished(60000)) return run;
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput().toStdString();
    run.err = process.readAllStandardError().toStdString();
    return run;
}

TEST(WindowCommandLine, HelpAndVersionNeedNoDisplay) {
    const Outcome help = RunWithoutDisplay({QStringLiteral("--help")});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--port COMn|PATH"), std::string::npos) << help.out;
    const Outcome version = RunWithoutDisplay({QStringLiteral("--version")});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "orba-monitor 1.0.0\n");
    // A --port with no value after it is a usage error: status 2, with the hint on standard error.
    const Outcome bad = RunWithoutDisplay({QStringLiteral("--port")});
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("Try 'orba-monitor --help'"), std::string::npos) << bad.err;
}

// The port each line of a list names (a holder may change between two
// lists; the ports do not).
std::vector<std::string> ListedPaths(const std::string& text) {
    std::vector<std::string> paths;
    std::istringstream lines(text);
    // Cuts each line at its first space or colon: "/dev/ttyS0: busy" is cut at index 10 and leaves
    // "/dev/ttyS0". A line with neither is kept whole, since substr accepts npos as the length.
    for (std::string line; std::getline(lines, line);) paths.push_back(line.substr(0, line.find_first_of(" :")));
    return paths;
}

// --list answers before any display is needed, with the list the platform
// layer gives (as orba-flash's).
TEST(WindowCommandLine, ListNeedsNoDisplay) {
    const Outcome list = RunWithoutDisplay({QStringLiteral("--list")});
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(ListedPaths(list.out), ListedPaths(platform::PortListText(platform::ListPorts()))) << list.out;
    const Outcome json = RunWithoutDisplay({QStringLiteral("--list"), QStringLiteral("--json")});
    EXPECT_EQ(json.status, 0) << json.err;
    // rfind from position 0 can match only at the very start, so this checks that the output
    // begins with a JSON array.
    EXPECT_EQ(json.out.rfind("[", 0), 0u) << json.out;
}

TEST(WindowCommandLine, ParsesPortAndLeavesTheRestToQt) {
    const auto parsed = ParseWindowOptions({"-platform", "offscreen", "--port=/dev/ttyUSB3", "--version"});
    ASSERT_TRUE(std::holds_alternative<console::WindowOptions>(parsed));
    const auto& options = std::get<console::WindowOptions>(parsed);
    EXPECT_EQ(options.port, "/dev/ttyUSB3");
    EXPECT_TRUE(options.version);
    // Arguments the parser does not know keep their order, so "-platform" still stands right
    // before its value.
    EXPECT_EQ(options.rest, (std::vector<std::string>{"-platform", "offscreen"}));
    EXPECT_TRUE(std::holds_alternative<std::string>(ParseWindowOptions({"--port="})));
}

// What a process holds open, as paths.
bool HoldsOpen(qint64 pid, const std::string& path) {
    std::error_code ec;
    // With the error code given, a process that is already gone yields an empty range, and the
    // answer is false instead of an exception.
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        std::error_code linkError;
        // A descriptor closed since the directory was read gives an empty path, which matches
        // nothing.
        if (fs::read_symlink(entry.path(), linkError).string() == path) return true;
    }
    return false;
}

TEST(WindowCommandLine, PortOpensThatDeviceAsComOneForThisRunOnly) {
    PrivateDeviceMap map;
    // COM1 is mapped to a device that does not exist, so the pseudo-terminal can be reached only
    // through --port.
    const fs::path elsewhere = "/dev/orba-test-no-such-device";
    map.Map(1, elsewhere);
    PtyPair pty;
    ASSERT_TRUE(pty.ok());

    QProcess window;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    window.setProcessEnvironment(env);
    window.start(QStringLiteral(ORBA_MONITOR_PATH), {QStringLiteral("--port"), QString::fromStdString(pty.slavePath())});
    ASSERT_TRUE(window.waitForStarted(20000));
    const QDeadlineTimer deadline(30000);
    bool opened = false;
    // Looks again about every 50 ms until the device is held, 30 seconds have passed or the
    // program has ended. waitForFinished serves as the pause and returns early if the program
    // exits.
    while (!(opened = HoldsOpen(window.processId(), pty.slavePath())) && !deadline.hasExpired() &&
           window.state() == QProcess::Running)
        window.waitForFinished(50);
    EXPECT_TRUE(opened) << "the window holds the device given";
    // Read while the window still runs, so even a change undone at exit would show. read_symlink
    // does not need the target to exist.
    EXPECT_EQ(fs::read_symlink(platform::DeviceMapEntry(1)), elsewhere) << "the map is untouched";
    ::kill(static_cast<pid_t>(window.processId()), SIGTERM);
    window.waitForFinished(20000);
}

}  // namespace
