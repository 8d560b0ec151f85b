// orba-lab-host: the host's side of the lab. Starts QEMU (the command after
// "--"), whose character devices connect to sockets made here in DIR:
//   usb.sock      the emulated FTDI adapter (usb-serial)   } joined as a
//   uart.sock     the guest's second 16550 UART            } null-modem cable
//   control.sock  a virtio-serial port: the guest asks "unplug" / "plug",
//                 answered "done" or "failed: ..." once QEMU has done it
//   qmp.sock      QEMU's machine protocol, which pulls and plugs the adapter
// Ends with QEMU's exit status. QEMU is killed and reaped when this program
// is told to stop (SIGINT, SIGTERM, SIGHUP: status 130), when whoever started
// it dies (a killed scripts/lab.sh: the same stop) and at --time-limit
// (status 124); if this program dies itself, the kernel kills QEMU.
// Nothing here waits on one socket: answers to the guest and commands to
// QEMU wait in memory for their socket, so a peer that does not read can
// neither freeze the cable nor make the stop wait.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "tests/lab/host/Joiner.h"
#include "tests/lab/host/Qmp.h"

namespace {

enum Socket { kUsb, kUart, kControl, kQmp, kSockets };
const char* const kNames[kSockets] = {"usb.sock", "uart.sock", "control.sock", "qmp.sock"};

volatile sig_atomic_t stopAsked = 0;
void OnStop(int) { stopAsked = 1; }
// SIGCHLD only wakes the wait, so QEMU's end is seen at once.
void OnChild(int) {}
// The stop signals and SIGCHLD: blocked but inside the wait (ppoll), so
// none slips in between a check and the wait.
const int kWatched[] = {SIGINT, SIGTERM, SIGHUP, SIGCHLD};

// What may wait for the guest before its further requests are left unread.
constexpr std::size_t kMaxAnswers = 1 << 20;

double Seconds() {
    using namespace std::chrono;
    static const auto start = steady_clock::now();
    return duration<double>(steady_clock::now() - start).count();
}

void Log(const std::string& text) {
    std::cerr << "orba-lab-host [" << std::fixed << Seconds() << "] " << text << std::endl;
}

int Listen(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return -1;
    std::strcpy(address.sun_path, path.c_str());
    unlink(path.c_str());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 1) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Writes what it can of `queue` to the non-blocking `fd`; false once the
// peer is gone.
bool Flush(int fd, std::string& queue) {
    if (fd < 0 || queue.empty()) return true;
    const ssize_t put = write(fd, queue.data(), queue.size());
    if (put > 0) queue.erase(0, static_cast<std::size_t>(put));
    return put >= 0 || errno == EAGAIN || errno == EINTR;
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir;
    double timeLimit = 0;
    int at = 1;
    for (; at < argc && std::string(argv[at]) != "--"; ++at) {
        if (std::string(argv[at]) == "--dir" && at + 1 < argc) dir = argv[++at];
        else if (std::string(argv[at]) == "--time-limit" && at + 1 < argc) timeLimit = std::atof(argv[++at]);
    }
    if (dir.empty() || at + 1 >= argc) {
        std::cerr << "usage: orba-lab-host --dir DIR [--time-limit SECONDS] -- QEMU-COMMAND...\n";
        return 2;
    }
    Seconds();  // the clock starts now
    // Signals as this program needs them, whatever its parent left: a
    // signal blocked or a SIGCHLD ignored by the parent is inherited, and
    // would make a stop or QEMU's end go unseen.
    sigset_t watched, inherited, waiting;
    sigemptyset(&watched);
    for (int signal : kWatched) sigaddset(&watched, signal);
    sigprocmask(SIG_BLOCK, &watched, &inherited);
    waiting = inherited;
    for (int signal : kWatched) sigdelset(&waiting, signal);
    struct sigaction stop {};
    stop.sa_handler = OnStop;
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &stop, nullptr);
    struct sigaction child {};
    child.sa_handler = OnChild;
    child.sa_flags = SA_NOCLDSTOP;
    sigaction(SIGCHLD, &child, nullptr);
    signal(SIGPIPE, SIG_IGN);
    // Whoever started this program dying (scripts/lab.sh killed) is a stop;
    // a parent already gone before the request is one too.
    const pid_t parent = getppid();
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) stopAsked = 1;

    int listeners[kSockets], fds[kSockets];
    for (int i = 0; i < kSockets; ++i) {
        fds[i] = -1;
        listeners[i] = Listen(dir + "/" + kNames[i]);
        if (listeners[i] < 0) {
            std::cerr << "orba-lab-host: cannot listen on " << dir << "/" << kNames[i] << ": " << std::strerror(errno)
                      << "\n";
            return 1;
        }
    }

    const pid_t self = getpid();
    const pid_t qemu = fork();
    if (qemu == 0) {
        // QEMU dies with this program, however it ends (SIGKILL too), and
        // starts with the signals as this program's parent gave them, the
        // stops unblocked.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != self) _exit(127);
        signal(SIGPIPE, SIG_DFL);
        sigprocmask(SIG_SETMASK, &waiting, nullptr);
        execvp(argv[at + 1], argv + at + 1);
        const std::string text =
            std::string("orba-lab-host: cannot run ") + argv[at + 1] + ": " + std::strerror(errno) + "\n";
        (void)!write(STDERR_FILENO, text.data(), text.size());
        _exit(127);
    }
    if (qemu < 0) return 1;

    lab::Joiner joiner;
    lab::Qmp qmp("ftdi", "usb");
    std::string control;        // a request line being read
    std::string out[kSockets];  // answers to the guest, commands to QEMU
    bool unplugPending = false;
    int status = 0;
    // Ends QEMU and waits for its end: SIGKILL is not refused, and QEMU is
    // this program's child, so the wait is short.
    const auto endQemu = [&] {
        kill(qemu, SIGKILL);
        while (waitpid(qemu, &status, 0) < 0 && errno == EINTR) {
        }
    };
    for (;;) {
        const pid_t ended = waitpid(qemu, &status, WNOHANG);
        if (ended == qemu) break;
        if (ended < 0 && errno != EINTR) {
            Log(std::string("QEMU cannot be waited for: ") + std::strerror(errno));
            endQemu();
            return 1;
        }
        if (stopAsked || (timeLimit > 0 && Seconds() > timeLimit)) {
            Log(stopAsked ? "told to stop: ending QEMU" : "the guest ran out of time: ending QEMU");
            endQemu();
            return stopAsked ? 130 : 124;
        }

        pollfd polls[2 * kSockets];
        for (int i = 0; i < kSockets; ++i) {
            polls[i] = {listeners[i], POLLIN, 0};
            short events = POLLIN;
            if (i == kUsb || i == kUart) events = fds[kUsb] >= 0 && fds[kUart] >= 0 ? joiner.Events(i) : 0;
            // A guest that does not read its answers gets no more of them.
            if (i == kControl && out[kControl].size() > kMaxAnswers) events = 0;
            if (!out[i].empty()) events |= POLLOUT;
            polls[kSockets + i] = {fds[i], events, 0};
        }
        const timespec tick{0, 200 * 1000 * 1000};  // for the time limit
        if (ppoll(polls, 2 * kSockets, &tick, &waiting) < 0) {
            if (errno == EINTR) continue;
            Log(std::string("poll failed: ") + std::strerror(errno));
            endQemu();
            return 1;
        }

        for (int i = 0; i < kSockets; ++i) {
            if (!(polls[i].revents & POLLIN)) continue;
            fds[i] = accept4(listeners[i], nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fds[i] < 0) continue;
            close(listeners[i]);
            listeners[i] = -1;
            Log(std::string("QEMU connected to ") + kNames[i]);
            if (i == kUsb || i == kUart) joiner.SetSides(fds[kUsb], fds[kUart]);
            if (i == kQmp) out[kQmp] += lab::Qmp::Capabilities();
        }
        // A socket QEMU has closed is polled no more (QEMU's end follows).
        const auto hangUp = [&](int i) {
            if (fds[i] < 0) return;
            Log(std::string("QEMU closed ") + kNames[i]);
            close(fds[i]);
            fds[i] = -1;
            out[i].clear();
            joiner.SetSides(fds[kUsb], fds[kUart]);
        };
        for (int side : {kUsb, kUart}) {
            const short got = polls[kSockets + side].revents;
            if ((got & (POLLIN | POLLHUP | POLLERR)) && !joiner.Read(side)) hangUp(side);
            else if ((got & POLLOUT) && !joiner.Write(side)) hangUp(side);
        }
        if (polls[kSockets + kQmp].revents & (POLLIN | POLLHUP | POLLERR)) {
            char buffer[4096];
            const ssize_t got = read(fds[kQmp], buffer, sizeof buffer);
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) hangUp(kQmp);
            if (got > 0) {
                if (auto outcome = qmp.Feed(std::string(buffer, static_cast<std::size_t>(got)))) {
                    Log(std::string(unplugPending ? "unplug " : "plug ") + *outcome);
                    if (!unplugPending && *outcome == "done") joiner.SetAdapterPresent(true);
                    if (fds[kControl] >= 0) out[kControl] += *outcome + "\n";
                }
            }
        }
        if (fds[kControl] >= 0 && (polls[kSockets + kControl].revents & (POLLIN | POLLHUP | POLLERR))) {
            char buffer[256];
            const ssize_t got = read(fds[kControl], buffer, sizeof buffer);
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) hangUp(kControl);
            if (got > 0) control.append(buffer, static_cast<std::size_t>(got));
            for (std::size_t end; fds[kControl] >= 0 && (end = control.find('\n')) != std::string::npos;) {
                const std::string request = control.substr(0, end);
                control.erase(0, end + 1);
                Log("guest asks: " + request);
                std::optional<std::string> command;
                if (request == "unplug") {
                    command = qmp.Unplug();
                    // From now on the board talks into a pulled cable.
                    if (command) joiner.SetAdapterPresent(false);
                } else if (request == "plug") {
                    command = qmp.Plug();
                } else {
                    out[kControl] += "failed: unknown request\n";
                    continue;
                }
                if (!command) {
                    out[kControl] += "failed: busy\n";
                    continue;
                }
                unplugPending = request == "unplug";
                if (fds[kQmp] >= 0) out[kQmp] += *command;
            }
        }
        // What waits goes now as far as its socket takes it; the rest when
        // the socket has room (POLLOUT above).
        for (int i : {kControl, kQmp}) {
            if (!Flush(fds[i], out[i])) hangUp(i);
        }
    }
    Log("QEMU ended; bytes carried to the adapter " + std::to_string(joiner.carried(kUsb)) + ", to the UART " +
        std::to_string(joiner.carried(kUart)));
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
