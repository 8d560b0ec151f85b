// orba-lab-host: the host's side of the lab. Starts QEMU (the command after
// "--"), whose character devices connect to sockets made here in DIR:
//   usb.sock      the emulated FTDI adapter (usb-serial)   } joined as a
//   uart.sock     the guest's second 16550 UART            } null-modem cable
//   control.sock  a virtio-serial port: the guest asks "unplug" / "plug",
//                 answered "done" or "failed: ..." once QEMU has done it
//   qmp.sock      QEMU's machine protocol, which pulls and plugs the adapter
// Ends with QEMU's exit status; QEMU is killed when this program dies, when
// it is told to stop (SIGINT, SIGTERM) and at --time-limit (status 124).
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

bool WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t put = write(fd, text.data() + done, text.size() - done);
        if (put > 0) {
            done += static_cast<std::size_t>(put);
        } else if (put < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd wait{fd, POLLOUT, 0};
            poll(&wait, 1, 1000);
        } else {
            return false;
        }
    }
    return true;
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
    signal(SIGPIPE, SIG_IGN);
    struct sigaction stop {};
    stop.sa_handler = OnStop;
    sigaction(SIGINT, &stop, nullptr);
    sigaction(SIGTERM, &stop, nullptr);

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

    const pid_t qemu = fork();
    if (qemu == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        execvp(argv[at + 1], argv + at + 1);
        std::cerr << "orba-lab-host: cannot run " << argv[at + 1] << ": " << std::strerror(errno) << "\n";
        _exit(127);
    }
    if (qemu < 0) return 1;

    lab::Joiner joiner;
    lab::Qmp qmp("ftdi", "usb");
    std::string control;  // a request line being read
    bool unplugPending = false;
    int status = -1;
    for (;;) {
        pollfd polls[2 * kSockets];
        for (int i = 0; i < kSockets; ++i) {
            polls[i] = {listeners[i], POLLIN, 0};
            short events = POLLIN;
            if (i == kUsb || i == kUart) events = fds[kUsb] >= 0 && fds[kUart] >= 0 ? joiner.Events(i) : 0;
            polls[kSockets + i] = {fds[i], events, 0};
        }
        if (poll(polls, 2 * kSockets, 200) < 0 && errno != EINTR) break;

        if (waitpid(qemu, &status, WNOHANG) == qemu) break;
        if (stopAsked || (timeLimit > 0 && Seconds() > timeLimit)) {
            Log(stopAsked ? "told to stop: ending QEMU" : "the guest ran out of time: ending QEMU");
            kill(qemu, SIGKILL);
            waitpid(qemu, &status, 0);
            return stopAsked ? 130 : 124;
        }
        for (int i = 0; i < kSockets; ++i) {
            if (!(polls[i].revents & POLLIN)) continue;
            fds[i] = accept4(listeners[i], nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fds[i] < 0) continue;
            close(listeners[i]);
            listeners[i] = -1;
            Log(std::string("QEMU connected to ") + kNames[i]);
            if (i == kUsb || i == kUart) joiner.SetSides(fds[kUsb], fds[kUart]);
            if (i == kQmp) WriteAll(fds[kQmp], lab::Qmp::Capabilities());
        }
        // A socket QEMU has closed is polled no more (QEMU's end follows).
        const auto hangUp = [&](int i) {
            Log(std::string("QEMU closed ") + kNames[i]);
            close(fds[i]);
            fds[i] = -1;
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
                    WriteAll(fds[kControl], *outcome + "\n");
                }
            }
        }
        if (fds[kControl] >= 0 && (polls[kSockets + kControl].revents & (POLLIN | POLLHUP | POLLERR))) {
            char buffer[256];
            const ssize_t got = read(fds[kControl], buffer, sizeof buffer);
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) hangUp(kControl);
            if (got > 0) control.append(buffer, static_cast<std::size_t>(got));
            for (std::size_t end; (end = control.find('\n')) != std::string::npos;) {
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
                    WriteAll(fds[kControl], "failed: unknown request\n");
                    continue;
                }
                if (!command) {
                    WriteAll(fds[kControl], "failed: busy\n");
                    continue;
                }
                unplugPending = request == "unplug";
                WriteAll(fds[kQmp], *command);
            }
        }
    }
    if (status == -1) waitpid(qemu, &status, 0);
    Log("QEMU ended; bytes carried to the adapter " + std::to_string(joiner.carried(kUsb)) + ", to the UART " +
        std::to_string(joiner.carried(kUart)));
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
