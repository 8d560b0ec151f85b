#include "tests/support/PtyPair.h"

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "platform/linux/DeviceMap.h"

PtyPair::PtyPair() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0) return;
    if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
        CloseMaster();
        return;
    }
    slave_ = ::ptsname(master_);
    // Raw on the slave side from the start, so nothing the test writes before
    // the tool opens the port is echoed or translated.
    const int slave = ::open(slave_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave >= 0) {
        termios t{};
        if (::tcgetattr(slave, &t) == 0) {
            ::cfmakeraw(&t);
            ::tcsetattr(slave, TCSANOW, &t);
        }
        ::close(slave);
    }
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
}

PtyPair::~PtyPair() { CloseMaster(); }

bool PtyPair::Write(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return false;
        } else {
            return false;  // full: the caller paces itself
        }
    }
    return true;
}

std::string PtyPair::ReadAvailable() {
    std::string out;
    char buf[4096];
    while (true) {
        const ssize_t n = ::read(master_, buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

void PtyPair::CloseMaster() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
}

PrivateDeviceMap::PrivateDeviceMap() {
    if (const char* old = ::getenv("XDG_CONFIG_HOME")) {
        previous_ = old;
        hadPrevious_ = true;
    }
    ::setenv("XDG_CONFIG_HOME", dir_.path().toLocal8Bit().constData(), 1);
}

PrivateDeviceMap::~PrivateDeviceMap() {
    if (hadPrevious_)
        ::setenv("XDG_CONFIG_HOME", previous_.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
}

void PrivateDeviceMap::Map(int n, const std::filesystem::path& target) {
    const auto entry = platform::DeviceMapEntry(n);
    std::filesystem::create_directories(entry.parent_path());
    std::error_code ec;
    std::filesystem::remove(entry, ec);
    std::filesystem::create_symlink(target, entry);
}

void PrivateDeviceMap::Unmap(int n) {
    std::error_code ec;
    std::filesystem::remove(platform::DeviceMapEntry(n), ec);
}
