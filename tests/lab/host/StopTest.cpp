// orba-lab-host told to stop, or left alone by whoever started it, ends at
// once and takes QEMU with it, reaped: a lab that is interrupted (a CI
// time-out, Ctrl-C, a killed scripts/lab.sh) must leave no process behind.
// QEMU here boots nothing (-machine none): it connects the lab's four
// sockets and waits, which is all the host sees of a lab's QEMU until the
// guest talks.
//
// This test process is a child subreaper: whatever the host leaves behind
// when it ends comes to this process, so "no child left" is checked here,
// not guessed from a process list.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <linux/sockios.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// QEMU's start, under the sanitizers on two shared cores.
constexpr auto kStartLimit = 60s;
// A stop is prompt when it takes a fraction of a second; this limit only
// tells a host that stays from one that ends.
constexpr auto kStopLimit = 10s;

std::string selfPath;  // this test program, which also plays a fake QEMU

int RemainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

std::string FindInPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const fs::path candidate = fs::path(dir) / name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    return {};
}

// The processes whose parent is `parent`, from /proc.
std::vector<pid_t> ChildrenOf(pid_t parent) {
    std::vector<pid_t> children;
    std::error_code code;
    for (const auto& entry : fs::directory_iterator("/proc", code)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // pid (comm) state ppid ...: comm may hold spaces and parentheses.
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 1));
        char state = 0;
        pid_t ppid = 0;
        if (rest >> state >> ppid && ppid == parent) children.push_back(static_cast<pid_t>(std::stoi(name)));
    }
    return children;
}

// Waits up to the deadline for `pid` (a child of this process) to end;
// its wait status, or nothing if it is still running.
std::optional<int> WaitForEnd(pid_t pid, Clock::time_point deadline) {
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
        pollfd ended{pidfd, POLLIN, 0};
        while (poll(&ended, 1, RemainingMs(deadline)) < 0 && errno == EINTR) {
        }
        close(pidfd);
    }
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return status;
    return std::nullopt;
}

std::string Describe(int status) {
    if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return std::string("killed by ") + strsignal(WTERMSIG(status));
    return "status " + std::to_string(status);
}

// The lab's four sockets as orba-lab-host makes them, in a folder of their
// own, and QEMU's command line that connects to them.
std::vector<std::string> QemuCommand(const std::string& dir) {
    std::vector<std::string> command = {FindInPath("qemu-system-x86_64"), "-machine", "none", "-nodefaults",
                                        "-no-user-config", "-display", "none"};
    for (const char* id : {"usb", "uart", "control", "qmp"}) {
        command.push_back("-chardev");
        command.push_back(std::string("socket,id=") + id + ",path=" + dir + "/" + id + ".sock");
    }
    command.insert(command.end(), {"-mon", "chardev=qmp,mode=control"});
    return command;
}

// orba-lab-host on a folder of its own, its standard error read here.
class Host {
public:
    Host() {
        char pattern[] = "/tmp/orba-lab-stop.XXXXXX";
        if (mkdtemp(pattern)) dir_ = pattern;
    }
    ~Host() {
        if (log_ >= 0) close(log_);
        // A host that did not end, and anything left: killed and reaped, so
        // that one failed case leaves nothing to the next.
        if (pid_ > 0 && !ended_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        // Its orphans are this process's children once it is reaped.
        for (auto left = ChildrenOf(getpid()); !left.empty(); left = ChildrenOf(getpid())) {
            for (pid_t child : left) kill(child, SIGKILL);
            for (pid_t child : left) waitpid(child, nullptr, 0);
        }
        if (!dir_.empty()) fs::remove_all(dir_);
    }
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    const std::string& dir() const { return dir_; }
    pid_t pid() const { return pid_; }
    void Adopt(pid_t pid, int log) {
        pid_ = pid;
        log_ = log;
    }

    // The host's command line with `qemu` as QEMU.
    std::vector<std::string> Command(const std::vector<std::string>& qemu) const {
        std::vector<std::string> command = {ORBA_LAB_HOST, "--dir", dir_, "--time-limit", "300", "--"};
        command.insert(command.end(), qemu.begin(), qemu.end());
        return command;
    }

    // Starts the host as a child of this process, with `blocked` signals
    // blocked as a parent may leave them.
    bool Start(const std::vector<std::string>& qemu, const sigset_t* blocked = nullptr) {
        int log[2];
        if (pipe2(log, O_CLOEXEC) != 0) return false;
        const pid_t pid = Spawn(Command(qemu), blocked, log[1]);
        close(log[1]);
        Adopt(pid, log[0]);
        return pid > 0;
    }

    // `command` with its standard error on `err`; its process id, or -1.
    static pid_t Spawn(const std::vector<std::string>& command, const sigset_t* blocked, int err) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        if (blocked) {
            posix_spawnattr_setsigmask(&attributes, blocked);
            posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
        }
        std::vector<char*> argv;
        for (const auto& word : command) argv.push_back(const_cast<char*>(word.c_str()));
        argv.push_back(nullptr);
        pid_t pid = -1;
        const int failed = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        return failed == 0 ? pid : -1;
    }

    // Reads the host's standard error (QEMU's too) until `text` is in it.
    bool WaitForLog(const std::string& text, Clock::duration within) {
        const auto deadline = Clock::now() + within;
        while (logText_.find(text) == std::string::npos) {
            if (Clock::now() >= deadline || !ReadLog(RemainingMs(deadline))) return false;
        }
        return true;
    }
    // The first line of the log that starts with `prefix`, once it is whole.
    std::optional<std::string> WaitForLine(const std::string& prefix, Clock::duration within) {
        const auto deadline = Clock::now() + within;
        for (;;) {
            const auto start = logText_.find(prefix);
            const auto end = start == std::string::npos ? start : logText_.find('\n', start);
            if (end != std::string::npos) return logText_.substr(start, end - start);
            if (Clock::now() >= deadline || !ReadLog(RemainingMs(deadline))) return std::nullopt;
        }
    }
    // What the host has written so far.
    const std::string& Log() {
        while (ReadLog(0)) {
        }
        return logText_;
    }

    // QEMU, once the host has started it.
    pid_t Qemu() const {
        const auto children = ChildrenOf(pid_);
        return children.size() == 1 ? children.front() : -1;
    }

    // Waits for the host to end after a stop; its wait status.
    std::optional<int> WaitForEnd(Clock::duration within) {
        const auto status = ::WaitForEnd(pid_, Clock::now() + within);
        ended_ = status.has_value();
        return status;
    }

private:
    // One read of the log, after waiting up to `ms` for it; false when
    // nothing came.
    bool ReadLog(int ms) {
        if (log_ < 0) return false;
        pollfd readable{log_, POLLIN, 0};
        if (poll(&readable, 1, ms) <= 0) return false;
        char buffer[4096];
        const ssize_t got = read(log_, buffer, sizeof buffer);
        if (got <= 0) return false;
        logText_.append(buffer, static_cast<std::size_t>(got));
        return true;
    }

    std::string dir_;
    pid_t pid_ = -1;
    int log_ = -1;
    bool ended_ = false;
    std::string logText_;
};

// What the host must leave once it has ended: no process of its own. Anything
// it did not reap (QEMU running on, or its zombie) has come to this process.
void ExpectNothingLeft(Host& host, pid_t qemu) {
    std::string left;
    for (pid_t child : ChildrenOf(getpid())) left += " " + std::to_string(child) + (child == qemu ? " (QEMU)" : "");
    EXPECT_EQ(left, "") << "left behind by the host\n" << host.Log();
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "a child left to reap";
    EXPECT_EQ(errno, ECHILD);
}

class LabHostStop : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        ASSERT_FALSE(FindInPath("qemu-system-x86_64").empty())
            << "qemu-system-x86_64 is missing (scripts/setup.sh installs qemu-system-x86)";
        ASSERT_FALSE(host_.dir().empty());
    }
    // Waits until QEMU has connected all four sockets; QEMU's process id.
    pid_t WaitForQemu() {
        EXPECT_TRUE(host_.WaitForLog("QEMU connected to qmp.sock", kStartLimit)) << host_.Log();
        // The other three are connected by then: QEMU makes its character
        // devices one after another, the monitor's last.
        for (const char* name : {"usb.sock", "uart.sock", "control.sock"})
            EXPECT_NE(host_.Log().find(std::string("QEMU connected to ") + name), std::string::npos) << host_.Log();
        const pid_t qemu = host_.Qemu();
        EXPECT_GT(qemu, 0) << "the host's one child, QEMU";
        return qemu;
    }
    Host host_;
};

struct StopCase {
    const char* name;
    int signal;
    bool blockedByParent;  // the signals blocked when the host starts, as a parent may leave them
};

void PrintTo(const StopCase& stop, std::ostream* out) { *out << stop.name; }

class LabHostStopSignal : public LabHostStop, public ::testing::WithParamInterface<StopCase> {};

TEST_P(LabHostStopSignal, EndsAtOnceWithQemuReaped) {
    const StopCase& stop = GetParam();
    sigset_t blocked;
    sigemptyset(&blocked);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&blocked, signal);
    ASSERT_TRUE(host_.Start(QemuCommand(host_.dir()), stop.blockedByParent ? &blocked : nullptr));
    const pid_t qemu = WaitForQemu();
    ASSERT_GT(qemu, 0);

    ASSERT_EQ(kill(host_.pid(), stop.signal), 0);
    const auto status = host_.WaitForEnd(kStopLimit);
    ASSERT_TRUE(status) << "still running " << kStopLimit.count() << " s after " << strsignal(stop.signal) << "\n"
                        << host_.Log();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 130) << Describe(*status) << "\n" << host_.Log();
    EXPECT_NE(host_.Log().find("told to stop: ending QEMU"), std::string::npos) << host_.Log();
    ExpectNothingLeft(host_, qemu);
}

INSTANTIATE_TEST_SUITE_P(Signals, LabHostStopSignal,
                         ::testing::Values(StopCase{"SIGTERM", SIGTERM, false}, StopCase{"SIGINT", SIGINT, false},
                                           StopCase{"SIGHUP", SIGHUP, false},
                                           StopCase{"SIGTERMBlockedByItsParent", SIGTERM, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// scripts/lab.sh killed outright (SIGKILL, or a shell that dies without
// passing a signal on): the host is left to itself, and ends all the same.
TEST_F(LabHostStop, EndsWhenWhoeverStartedItDies) {
    int log[2], report[2];
    ASSERT_EQ(pipe2(log, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);
    const auto command = host_.Command(QemuCommand(host_.dir()));
    const pid_t parent = fork();
    ASSERT_GE(parent, 0);
    if (parent == 0) {
        // The host's parent: starts it, says who it is, and waits to be killed.
        const pid_t pid = Host::Spawn(command, nullptr, log[1]);
        if (pid <= 0 || write(report[1], &pid, sizeof pid) != sizeof pid) _exit(1);
        for (;;) pause();
    }
    close(log[1]);
    close(report[1]);
    pid_t pid = -1;
    pollfd readable{report[0], POLLIN, 0};
    ASSERT_EQ(poll(&readable, 1, RemainingMs(Clock::now() + kStartLimit)), 1);
    ASSERT_EQ(read(report[0], &pid, sizeof pid), static_cast<ssize_t>(sizeof pid));
    close(report[0]);
    host_.Adopt(pid, log[0]);
    const pid_t qemu = WaitForQemu();
    ASSERT_GT(qemu, 0);

    ASSERT_EQ(kill(parent, SIGKILL), 0);
    ASSERT_EQ(waitpid(parent, nullptr, 0), parent);
    // The host is this process's child now (the subreaper's), so its end
    // can be waited for here.
    const auto status = host_.WaitForEnd(kStopLimit);
    ASSERT_TRUE(status) << "still running " << kStopLimit.count() << " s after its parent died\n" << host_.Log();
    EXPECT_NE(host_.Log().find("told to stop: ending QEMU"), std::string::npos) << host_.Log();
    ExpectNothingLeft(host_, qemu);
}

// A guest that asks and never reads the answers: the answers wait in the
// host, which goes on carrying the cable (a side left unread freezes QEMU)
// and still stops when told. The fake QEMU below plays that guest.
TEST_F(LabHostStop, AGuestThatNeverReadsItsAnswersStopsNeitherTheCableNorTheStop) {
    ASSERT_TRUE(host_.Start({selfPath, "--fake-qemu", host_.dir()}));
    const pid_t qemu = WaitForQemu();
    ASSERT_GT(qemu, 0);
    const auto report = host_.WaitForLine("fake QEMU: ", kStartLimit);
    ASSERT_TRUE(report) << host_.Log();
    EXPECT_NE(report->find("every request taken"), std::string::npos) << *report;
    EXPECT_TRUE(report->ends_with("; the cable carries")) << *report;

    ASSERT_EQ(kill(host_.pid(), SIGTERM), 0);
    const auto status = host_.WaitForEnd(kStopLimit);
    ASSERT_TRUE(status) << "still running " << kStopLimit.count() << " s after SIGTERM\n" << host_.Log();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 130) << Describe(*status) << "\n" << host_.Log();
    ExpectNothingLeft(host_, qemu);
}

// The fake QEMU: connects as QEMU does, asks on the control socket far more
// than its answers can fill in a socket, never reads them and never answers
// the monitor; then checks that bytes still cross the cable, says so on
// standard error and waits to be killed.
int Connect(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return -1;
    return fd;
}

int FakeQemu(const std::string& dir) {
    int fds[4];
    const char* names[4] = {"usb.sock", "uart.sock", "control.sock", "qmp.sock"};
    for (int i = 0; i < 4; ++i) {
        fds[i] = Connect(dir + "/" + names[i]);
        if (fds[i] < 0) {
            std::fprintf(stderr, "fake QEMU: cannot connect to %s\n", names[i]);
            return 1;
        }
    }
    // Each "plug" is answered "failed: busy" (the monitor never answered);
    // 20000 answers are far more than a socket holds.
    std::string requests;
    for (int i = 0; i < 20000; ++i) requests += "plug\n";
    for (std::size_t done = 0; done < requests.size();) {
        const ssize_t put = write(fds[2], requests.data() + done, requests.size() - done);
        if (put <= 0) return 1;
        done += static_cast<std::size_t>(put);
    }
    // The host has taken every request once none waits in the socket; the
    // socket tells no event for that, so it is looked at every few ms.
    const auto deadline = Clock::now() + kStartLimit;
    int unread = 0;
    while (ioctl(fds[2], SIOCOUTQ, &unread) == 0 && unread > 0 && Clock::now() < deadline) usleep(2000);
    if (unread > 0) {
        std::fprintf(stderr, "fake QEMU: the host stopped taking requests, %d bytes of them unread\n", unread);
        for (;;) pause();
    }
    int answers = 0;
    ioctl(fds[2], FIONREAD, &answers);
    const std::string probe = "over the cable\n";
    if (write(fds[0], probe.data(), probe.size()) != static_cast<ssize_t>(probe.size())) return 1;
    std::string got;
    while (got.size() < probe.size()) {
        pollfd readable{fds[1], POLLIN, 0};
        if (poll(&readable, 1, RemainingMs(deadline)) <= 0) break;
        char buffer[64];
        const ssize_t n = read(fds[1], buffer, sizeof buffer);
        if (n <= 0) break;
        got.append(buffer, static_cast<std::size_t>(n));
    }
    std::fprintf(stderr, "fake QEMU: every request taken, %d bytes of answers here unread; %s\n", answers,
                 got == probe ? "the cable carries" : "the cable carries nothing");
    for (;;) pause();
}

}  // namespace

int main(int argc, char** argv) {
    selfPath = fs::canonical("/proc/self/exe").string();
    if (argc == 3 && std::string(argv[1]) == "--fake-qemu") return FakeQemu(argv[2]);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
