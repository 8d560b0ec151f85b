/*
 * Makes a pseudo-terminal whose master end the test holds, and keeps a private folder of links
 * that lead to its slave. The two halves meet in a list of living maps: closing a master first
 * goes through that list and turns away links to its slave, then gives the terminal up. A failed
 * construction shows only as a negative master descriptor, so ok() has to be asked before use.
 */
#include "tests/support/PtyPair.h"

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/PortNames.h"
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
    // The settings belong to the terminal, not to this descriptor, so they outlast its closing
    // while the master stays open.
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

// Counts single-byte writes on a non-blocking slave until one is refused; a blocking one would
// hang there, as nobody reads the master.
std::size_t PtyPair::SlaveCapacity() {
    PtyPair pair;
    if (!pair.ok()) return 0;
    const int slave = ::open(pair.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (slave < 0) return 0;
    constexpr std::size_t kEnough = std::size_t{1} << 22;  // far past any kernel's buffers: never spin on
    std::size_t taken = 0;
    const char byte = 0x55;
    while (taken < kEnough && ::write(slave, &byte, 1) == 1) ++taken;
    ::close(slave);
    return taken;
}

// With 3 and 5 free below a wanted 7, the first two pairs are held in `lower` and the third gets
// 7. Dropping them at once would only bring 3 back each time.
std::unique_ptr<PtyPair> PtyPair::WithPath(const std::string& slavePath) {
    // Lower numbers that are free come first: hold them while looking.
    std::vector<std::unique_ptr<PtyPair>> lower;
    for (int i = 0; i < 64; ++i) {
        auto pair = std::make_unique<PtyPair>();
        if (!pair->ok()) return nullptr;
        if (pair->slavePath() == slavePath) return pair;
        lower.push_back(std::move(pair));
    }
    return nullptr;
}

// False can come after a first part of `bytes` has gone in, so sending the whole string again
// would repeat that part.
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
        // The master is non-blocking, so having nothing to read ends the loop as an error does;
        // the caller gets what came before either.
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

void PtyPair::CloseMaster() {
    if (master_ < 0) return;
    // Must come before the close: while the master is open, no other terminal can get this number
    // and be found through the old links.
    PrivateDeviceMap::Forget(slave_);
    CloseMasterLeavingMap();
}

void PtyPair::CloseMasterLeavingMap() {
    if (master_ >= 0) ::close(master_);
    // Makes a later CloseMaster, the destructor's included, do nothing, so the links stay.
    master_ = -1;
}

namespace {

// The maps alive in this process, to be told when a pair they name goes.
std::vector<PrivateDeviceMap*>& LiveMaps() {
    // Holds plain pointers without owning them; a map enters itself when built and leaves when
    // destroyed.
    static std::vector<PrivateDeviceMap*> maps;
    return maps;
}

}  // namespace

PrivateDeviceMap::PrivateDeviceMap() {
    if (const char* old = ::getenv("XDG_CONFIG_HOME")) {
        previous_ = old;
        hadPrevious_ = true;
    }
    ::setenv("XDG_CONFIG_HOME", dir_.path().toLocal8Bit().constData(), 1);
    LiveMaps().push_back(this);
}

PrivateDeviceMap::~PrivateDeviceMap() {
    std::erase(LiveMaps(), this);
    // Overlapping guards must end in reverse order, or the later one puts back the folder of one
    // already gone.
    if (hadPrevious_)
        ::setenv("XDG_CONFIG_HOME", previous_.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
}

void PrivateDeviceMap::Map(int n, const std::filesystem::path& target) {
    const auto entry = platform::DeviceMapEntry(n);
    std::filesystem::create_directories(entry.parent_path());
    std::error_code ec;
    // A link cannot be created over an existing entry, so the old one goes first; having none is
    // no error here.
    std::filesystem::remove(entry, ec);
    std::filesystem::create_symlink(target, entry);
}

void PrivateDeviceMap::Unmap(int n) {
    std::error_code ec;
    std::filesystem::remove(platform::DeviceMapEntry(n), ec);
}

void PrivateDeviceMap::Forget(const std::filesystem::path& target) {
    namespace fs = std::filesystem;
    for (PrivateDeviceMap* map : LiveMaps()) {
        const fs::path home = map->dir_.path().toStdString();
        std::error_code ec;
        // A map without this folder yields an empty loop through `ec`.
        for (const auto& entry : fs::directory_iterator(home / "orba-monitor" / "devices", ec)) {
            std::error_code linkError;
            // Compares the link's own text without following it, so a target that no longer exists
            // still matches.
            if (fs::read_symlink(entry.path(), linkError) != target || linkError) continue;
            fs::remove(entry.path(), linkError);
            fs::create_symlink(home / "gone", entry.path(), linkError);
        }
    }
}
