#include "tests/net/PortServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace nettest {
namespace {

using Clock = std::chrono::steady_clock;

// A port nobody listens on now: the kernel's pick for a socket bound to 0.
int FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(fd);
    return port;
}

bool WaitUntil(const auto& done, std::chrono::milliseconds within) {
    const auto deadline = Clock::now() + within;
    while (!done()) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace

bool Listening(int port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the heading
    char wanted[32];
    std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        if (local == wanted && state == "0A") return true;
    }
    return false;
}

PortServer::PortServer(std::filesystem::path folder, std::string lineSettings)
    : folder_(std::move(folder)), lineSettings_(std::move(lineSettings)) {}

PortServer::~PortServer() { Stop(); }

const PortServer::Export& PortServer::Add(const std::filesystem::path& device) {
    Export e;
    e.device = device;
    exports_.push_back(e);
    return exports_.back();
}

void PortServer::WriteConfig() const {
    std::ofstream yaml(folder_ / "ser2net.yaml");
    int n = 0;
    for (const Export& e : exports_) {
        // No character delay: the console's echo comes at once.
        for (const bool rfc : {true, false}) {
            yaml << "connection: &board" << n << (rfc ? "rfc2217" : "raw") << "\n"
                 << "    accepter: " << (rfc ? "telnet(rfc2217),tcp," : "tcp,") << "127.0.0.1,"
                 << (rfc ? e.rfc2217Port : e.rawPort) << "\n"
                 << "    connector: serialdev," << e.device.string() << "," << lineSettings_ << ",local\n"
                 << "    options:\n"
                 << "      chardelay: false\n";
        }
        ++n;
    }
}

bool PortServer::Start(std::chrono::milliseconds within) {
    if (pid_ > 0) return true;
    for (Export& e : exports_) {
        if (e.rfc2217Port == 0) e.rfc2217Port = FreePort();
        if (e.rawPort == 0) e.rawPort = FreePort();
        if (e.rfc2217Port == 0 || e.rawPort == 0 || e.rfc2217Port == e.rawPort) return false;
    }
    WriteConfig();
    const std::string config = (folder_ / "ser2net.yaml").string();
    const std::string pidFile = (folder_ / "ser2net.pid").string();
    const std::string log = (folder_ / "ser2net.log").string();
    const pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        const int null = open("/dev/null", O_RDONLY);
        if (out >= 0) {
            dup2(out, STDOUT_FILENO);
            dup2(out, STDERR_FILENO);
        }
        if (null >= 0) dup2(null, STDIN_FILENO);
        // -n: in the foreground; -d: its messages to the log; -u: no UUCP
        // locks (the board's link is the test's own).
        execlp("ser2net", "ser2net", "-n", "-d", "-u", "-c", config.c_str(), "-P", pidFile.c_str(),
               static_cast<char*>(nullptr));
        _exit(127);
    }
    pid_ = child;
    const bool up = WaitUntil(
        [&] {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return true;
            }
            for (const Export& e : exports_)
                if (!Listening(e.rfc2217Port) || !Listening(e.rawPort)) return false;
            return true;
        },
        within);
    return up && pid_ > 0;
}

bool PortServer::Stop(std::chrono::milliseconds within) {
    if (pid_ <= 0) return true;
    kill(pid_, SIGTERM);
    const bool gone = WaitUntil(
        [&] {
            int status = 0;
            return waitpid(pid_, &status, WNOHANG) == pid_;
        },
        within);
    if (!gone) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
    return gone;
}

std::string PortServer::Log() const {
    std::ifstream file(folder_ / "ser2net.log");
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

}  // namespace nettest
