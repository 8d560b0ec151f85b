/*
 * Runs ser2net as a child process on loopback ports and decides from /proc alone whether it is up.
 * Start fills in missing ports, and Launch writes the YAML, forks the server and polls until every
 * exported port has a listener whose socket inode is among the child's own descriptors. A listener
 * with a foreign inode makes Start pick new ports and launch again, up to five rounds. Stop ends
 * and reaps the child but leaves the port numbers in the exports, so a later Start comes back on
 * the same ones. pid_ is above zero only while there is a child still to be reaped.
 */
#include "tests/net/PortServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <optional>
#include <sstream>
#include <vector>

#include "tests/support/WaitUntil.h"

namespace nettest {
namespace {

// The server's state is read from /proc: a look every 10 ms is plenty.
constexpr std::chrono::milliseconds kLookEvery{10};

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
    // Closing frees the number for the server to bind; from here on nothing reserves it.
    close(fd);
    return port;
}

// The sockets `pid` holds, by inode.
std::set<unsigned long> SocketsOf(pid_t pid) {
    std::set<unsigned long> inodes;
    // With the error code, a process already gone gives an empty set, and a descriptor closed
    // between the listing and the link's reading is skipped.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        const std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
        unsigned long inode = 0;
        if (!ec && std::sscanf(target.c_str(), "socket:[%lu]", &inode) == 1) inodes.insert(inode);
    }
    return inodes;
}

}  // namespace

std::optional<unsigned long> ListeningSocket(int port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the heading
    char wanted[32];
    std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
        unsigned long inode = 0;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
        // State 0A is LISTEN; connections accepted on the same port share the local address but
        // have other states.
        if (local == wanted && state == "0A") return inode;
    }
    return std::nullopt;
}

bool Listening(int port) { return ListeningSocket(port).has_value(); }

PortServer::PortServer(std::filesystem::path folder, std::string lineSettings)
    : folder_(std::move(folder)), lineSettings_(std::move(lineSettings)) {}

PortServer::~PortServer() { Stop(); }

// The ports in the returned export are still 0; the caller sees the picked ones through this same
// reference after Start.
const PortServer::Export& PortServer::Add(const std::filesystem::path& device) {
    Export e;
    e.device = device;
    exports_.push_back(e);
    return exports_.back();
}

void PortServer::WriteConfig() const {
    // Opening truncates, so each launch gets only the current ports; the stream closes on return,
    // before the fork.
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
    // A free port is picked before the server binds it: another test may
    // pick the same one meanwhile. Whoever then listens there is checked to
    // be this server, and ports picked here are picked again otherwise.
    bool picked = false;
    for (int attempt = 0; attempt < 5; ++attempt) {
        std::set<int> ports;
        for (Export& e : exports_) {
            for (int* port : {&e.rfc2217Port, &e.rawPort}) {
                // A port kept from an earlier start is not replaced here.
                if (*port == 0) {
                    *port = FreePort();
                    picked = true;
                }
                if (*port == 0) return false;
                ports.insert(*port);
            }
        }
        // FreePort releases each port before the next pick, so the kernel may give one number
        // twice: two boards need four distinct ports, and a set of three means another round
        // without launching.
        bool taken = ports.size() < 2 * exports_.size();
        if (!taken && Launch(within, taken)) return true;
        Stop();
        // Only a port conflict is worth another round, and only if this call picked ports; a
        // restart on kept ports fails rather than moves them.
        if (!taken || !picked) return false;
        for (Export& e : exports_) e.rfc2217Port = e.rawPort = 0;
    }
    return false;
}

bool PortServer::Launch(std::chrono::milliseconds within, bool& taken) {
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
        // Reached only when exec fails; _exit skips the exit handlers and stdio buffers copied
        // from the parent.
        _exit(127);
    }
    pid_ = child;
    const bool up = testsupport::WaitUntil(
        [&] {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                // The child is reaped, so its pid must not be signalled again; Launch then returns
                // false through the pid_ check.
                pid_ = -1;
                return true;
            }
            // The listeners first: a socket the server makes meanwhile is
            // then among its own.
            std::vector<std::optional<unsigned long>> found;
            for (const Export& e : exports_)
                for (const int port : {e.rfc2217Port, e.rawPort}) found.push_back(ListeningSocket(port));
            const std::set<unsigned long> ours = SocketsOf(pid_);
            bool all = true;
            for (const std::optional<unsigned long>& socket : found) {
                // No listener yet means keep waiting; one outside the child's sockets ends the
                // wait at once.
                if (socket && !ours.contains(*socket)) taken = true;
                all = all && socket && ours.contains(*socket);
            }
            return all || taken;
        },
        within, kLookEvery);
    return up && !taken && pid_ > 0;
}

bool PortServer::Stop(std::chrono::milliseconds within) {
    if (pid_ <= 0) return true;
    kill(pid_, SIGTERM);
    const bool gone = testsupport::WaitUntil(
        [&] {
            int status = 0;
            return waitpid(pid_, &status, WNOHANG) == pid_;
        },
        within, kLookEvery);
    if (!gone) {
        kill(pid_, SIGKILL);
        // SIGKILL cannot be ignored, so this wait has no limit. The child is gone either way;
        // false tells that SIGTERM was not enough in time.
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
