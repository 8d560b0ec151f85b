// orba-pty-relay: the far end of COM1 for the platform contract tests that
// run under Wine. A Windows program cannot make a pseudo-terminal, so this
// Linux program holds one, links it where the Wine prefix's COM1 points,
// and plays its master for the test over a local TCP connection.
//
//   orba-pty-relay --link PATH --port-file FILE
//
// Listens on 127.0.0.1 (a free port, written to FILE) and serves one test
// at a time: each connection gets a fresh pseudo-terminal, gone when the
// connection closes. Requests are one letter and a 32-bit length (little
// endian) with that many bytes; each is answered the same way:
//   S bytes  the far end sends them            -> S, nothing
//   T        what has arrived, without waiting -> T, the bytes
//   F        the format the line holds         -> F, baud (4), bits, parity, stop
//   U        the device goes (unlinked)        -> U, nothing
//   P        a new device under the same link  -> P, nothing
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/linux/CustomSpeed.h"

namespace {

namespace fs = std::filesystem;

struct Pty {
    int master = -1;
    std::string slave;
};

Pty OpenPty() {
    Pty pty;
    pty.master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (pty.master < 0) return pty;
    if (::grantpt(pty.master) != 0 || ::unlockpt(pty.master) != 0) {
        ::close(pty.master);
        pty.master = -1;
        return pty;
    }
    pty.slave = ::ptsname(pty.master);
    // Raw from the start: nothing sent before the port is opened is echoed.
    const int slave = ::open(pty.slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave >= 0) {
        termios t{};
        if (::tcgetattr(slave, &t) == 0) {
            ::cfmakeraw(&t);
            ::tcsetattr(slave, TCSANOW, &t);
        }
        ::close(slave);
    }
    ::fcntl(pty.master, F_SETFL, ::fcntl(pty.master, F_GETFL) | O_NONBLOCK);
    return pty;
}

void Link(const fs::path& link, const fs::path& target) {
    const fs::path temporary = link.string() + ".new";
    std::error_code ec;
    fs::remove(temporary, ec);
    fs::create_symlink(target, temporary, ec);
    fs::rename(temporary, link, ec);
}

bool ReadAll(int fd, void* data, std::size_t size) {
    auto* bytes = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = ::read(fd, bytes, size);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            return false;
        }
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool WriteAll(int fd, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            return false;
        }
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool Answer(int fd, char op, const std::string& payload) {
    unsigned char head[5] = {static_cast<unsigned char>(op)};
    const auto size = static_cast<std::uint32_t>(payload.size());
    for (int i = 0; i < 4; ++i) head[1 + i] = static_cast<unsigned char>(size >> (8 * i));
    return WriteAll(fd, head, sizeof head) && WriteAll(fd, payload.data(), payload.size());
}

std::string Format(int master) {
    termios t{};
    std::string out(7, '\0');
    if (::tcgetattr(master, &t) != 0) return out;
    const std::uint32_t baud = platform::LineSpeed(master).value_or(0);
    for (int i = 0; i < 4; ++i) out[static_cast<std::size_t>(i)] = static_cast<char>(baud >> (8 * i));
    const tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
    for (int bits = 5; bits <= 8; ++bits)
        if ((t.c_cflag & CSIZE) == sizes[bits - 5]) out[4] = static_cast<char>(bits);
    if (t.c_cflag & PARENB) {
        if (t.c_cflag & CMSPAR) out[5] = (t.c_cflag & PARODD) ? 3 : 4;
        else out[5] = (t.c_cflag & PARODD) ? 1 : 2;
    }
    out[6] = (t.c_cflag & CSTOPB) ? 2 : 0;
    return out;
}

void Serve(int client, const fs::path& link, const fs::path& nowhere) {
    Pty pty = OpenPty();
    if (pty.master < 0) return;
    Link(link, pty.slave);
    for (;;) {
        unsigned char head[5];
        if (!ReadAll(client, head, sizeof head)) break;
        std::uint32_t size = 0;
        for (int i = 0; i < 4; ++i) size |= std::uint32_t{head[1 + i]} << (8 * i);
        if (size > (1u << 24)) break;
        std::string payload(size, '\0');
        if (!ReadAll(client, payload.data(), size)) break;
        std::string reply;
        switch (head[0]) {
        case 'S':
            // A full pseudo-terminal takes the rest later: the test's
            // sends are small.
            for (std::size_t done = 0; done < payload.size() && pty.master >= 0;) {
                const ssize_t n = ::write(pty.master, payload.data() + done, payload.size() - done);
                if (n > 0) done += static_cast<std::size_t>(n);
                else if (n < 0 && errno != EAGAIN && errno != EINTR) break;
                else ::usleep(1000);
            }
            break;
        case 'T': {
            char buffer[4096];
            for (ssize_t n; pty.master >= 0 && (n = ::read(pty.master, buffer, sizeof buffer)) > 0;)
                reply.append(buffer, static_cast<std::size_t>(n));
            break;
        }
        case 'F':
            reply = Format(pty.master);
            break;
        case 'U':
            Link(link, nowhere);
            if (pty.master >= 0) ::close(pty.master);
            pty.master = -1;
            break;
        case 'P':
            if (pty.master >= 0) ::close(pty.master);
            pty = OpenPty();
            Link(link, pty.slave);
            break;
        default:
            ::close(client);
            return;
        }
        if (!Answer(client, static_cast<char>(head[0]), reply)) break;
    }
    Link(link, nowhere);
    if (pty.master >= 0) ::close(pty.master);
}

}  // namespace

int main(int argc, char** argv) {
    fs::path link, portFile;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--link") link = argv[i + 1];
        else if (name == "--port-file") portFile = argv[i + 1];
    }
    if (link.empty() || portFile.empty()) {
        std::fprintf(stderr, "usage: orba-pty-relay --link PATH --port-file FILE\n");
        return 2;
    }
    const fs::path nowhere = link.string() + ".gone";
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 4) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::perror("orba-pty-relay");
        return 1;
    }
    {
        std::ofstream(portFile.string() + ".new") << ntohs(address.sin_port) << "\n";
        fs::rename(portFile.string() + ".new", portFile);
    }
    for (;;) {
        const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            if (errno == EINTR) continue;
            return 1;
        }
        const int on = 1;
        ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        Serve(client, link, nowhere);
        ::close(client);
    }
}
