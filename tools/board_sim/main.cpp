// orba-board-sim: a simulated target board for the monitoring tool. It plays
// the boot monitor on a pseudo-terminal mapped as COMn in the tool's device
// map, and checks every image byte the tool sends.
#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "cli/Refuse.h"
#include "platform/PortNames.h"
#include "platform/linux/DeviceMap.h"
#include "tools/board_sim/BoardLoop.h"
#include "tools/board_sim/Cable.h"
#include "tools/board_sim/SimOptions.h"

namespace {

int signalPipeWrite = -1;

void OnSignal(int number) {
    const char byte = number == SIGUSR1   ? sim::BoardLoop::kSignalReset
                      : number == SIGUSR2 ? sim::BoardLoop::kSignalCable
                                          : sim::BoardLoop::kSignalQuit;
    const int saved = errno;
    [[maybe_unused]] const ssize_t ignored = write(signalPipeWrite, &byte, 1);
    errno = saved;
}

// Signals become bytes on a pipe so the poll loop sees them without races.
int InstallSignals() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
    signalPipeWrite = fds[1];
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    for (int number : {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2}) sigaction(number, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
    return fds[0];
}

// Single keys, no echo, in the board's own terminal; Ctrl-C still signals.
class KeyMode {
public:
    explicit KeyMode(int fd) : fd_(fd) {
        if (tcgetattr(fd_, &saved_) != 0) return;
        termios keys = saved_;
        keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        keys.c_cc[VMIN] = 1;
        keys.c_cc[VTIME] = 0;
        active_ = tcsetattr(fd_, TCSANOW, &keys) == 0;
    }
    ~KeyMode() {
        if (active_) tcsetattr(fd_, TCSANOW, &saved_);
    }
    KeyMode(const KeyMode&) = delete;
    KeyMode& operator=(const KeyMode&) = delete;

private:
    int fd_;
    termios saved_{};
    bool active_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    const auto parsed = sim::ParseSimOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (const auto* problem = std::get_if<std::string>(&parsed))
        return cli::Refuse("orba-board-sim", *problem, 2, std::cerr);
    const auto& options = std::get<sim::SimOptions>(parsed);
    if (options.help) {
        std::cout << sim::SimUsage();
        return 0;
    }
    if (options.version) {
        std::cout << "orba-board-sim " ORBA_VERSION "\n";
        return 0;
    }

    const int signalFd = InstallSignals();
    if (signalFd < 0) {
        std::cerr << "orba-board-sim: cannot create the signal pipe\n";
        return 1;
    }
    if (!options.configHome.empty()) {
        // The device map follows XDG_CONFIG_HOME, which must be absolute.
        std::error_code code;
        const auto home = std::filesystem::absolute(options.configHome, code);
        if (code || setenv("XDG_CONFIG_HOME", home.c_str(), 1) != 0) {
            std::cerr << "orba-board-sim: cannot use " << options.configHome << " as the config home\n";
            return 1;
        }
    }
    std::optional<std::filesystem::path> mapAs;
    if (const auto com = options.ComToMap()) mapAs = platform::DeviceMapEntry(*com);
    // Plugging in maps the pty, then prints its path with --print-path.
    sim::Cable cable(mapAs, options.printPath, options.device);
    if (std::string error; !cable.Plug(error)) {
        std::cerr << "orba-board-sim: " << error << "\n";
        return 1;
    }

    // A terminal that another job holds in the foreground would stop this
    // process on the first read; keys then stay off and signals control it.
    const bool stdinIsTty = !options.noStdin && isatty(STDIN_FILENO);
    const bool ownsTerminal = stdinIsTty && tcgetpgrp(STDIN_FILENO) == getpgrp();
    const bool useStdin = !options.noStdin && (!stdinIsTty || ownsTerminal);
    std::unique_ptr<KeyMode> keys;
    if (ownsTerminal) keys = std::make_unique<KeyMode>(STDIN_FILENO);
    if (!options.quiet) {
        std::cerr << "orba-board-sim: board on " << cable.slavePath();
        if (cable.link())
            std::cerr << ", mapped as COM" << *options.ComToMap() << " (" << cable.link()->path().string() << ")";
        if (ownsTerminal)
            std::cerr << "\norba-board-sim: keys: r resets the board, u unplugs it, p plugs it back in, q quits";
        if (stdinIsTty && !ownsTerminal)
            std::cerr << "\norba-board-sim: in the background: kill -USR1 " << getpid() << " resets, kill -USR2 "
                      << getpid() << " unplugs or plugs back in";
        std::cerr << std::endl;
    }

    sim::BoardLoop loop(options, cable, useStdin ? STDIN_FILENO : -1, ownsTerminal, signalFd);
    return loop.Run();
}
