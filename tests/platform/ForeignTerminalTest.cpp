// The real backend never takes a terminal that is not its device: a
// session's terminal or the kernel's console, at the start or after a loss,
// nor, after a loss, a pseudo-terminal that only has the lost one's number.
// Over pseudo-terminals, with a private device map, real /proc and a
// stand-in /sys.
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <QTemporaryDir>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/DeviceWay.h"
#include "platform/ReconnectingPorts.h"
#include "platform/Services.h"
#include "platform/PortNames.h"
#include "platform/linux/DeviceMap.h"
#include "platform/linux/LinuxPorts.h"
#include "tests/platform/PtyDeviceFixture.h"
#include "tests/support/ForwardingServices.h"
#include "tests/support/TerminalSession.h"

namespace {

namespace fs = std::filesystem;
using platform::Handle;
using platform::kInvalidHandle;
using Kind = platform::OpenFailure::Kind;

std::string Entry() { return platform::DeviceMapEntry(1).string(); }

// The terminal is as its owner left it: nobody holds a lock on it and its
// line discipline still echoes.
void ExpectUntouched(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << "locked by the tool";
    termios t{};
    ASSERT_EQ(::tcgetattr(fd, &t), 0);
    EXPECT_NE(t.c_lflag & ECHO, 0u) << "switched to raw";
    ::close(fd);
}

void MakeCooked(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    termios t{};
    ASSERT_EQ(::tcgetattr(fd, &t), 0);
    t.c_lflag |= ECHO | ICANON;
    ASSERT_EQ(::tcsetattr(fd, TCSANOW, &t), 0);
    ::close(fd);
}

class ForeignTerminalTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pty_.ok());
        map_.Map(1, pty_.slavePath());
        Use({});
    }

    void Use(platform::SystemRoots roots) {
        services_.reset();
        backend_ = platform::CreateLinuxPorts(std::move(roots));
        counter_ = std::make_unique<CountingServices>(*backend_, *loop_);
        services_ = std::make_unique<platform::ReconnectingPorts>(
            *counter_, *counter_, [this](const std::string& line) { told_.push_back(line); });
    }

    bool Poll(Handle h) {
        platform::CommStatus status;
        return services_->ClearCommError(h, nullptr, &status);
    }

    // COM1 open, then its board gone with the map entry left as it was.
    Handle OpenThenLose() {
        const Handle h = services_->CreateFile(kCom1);
        EXPECT_GT(h, 0);
        pty_.CloseMasterLeavingMap();
        EXPECT_FALSE(Poll(h));
        EXPECT_TRUE(services_->DeviceLost(h));
        told_.clear();
        return h;
    }

    // Keeps polling until the port has looked for its device `tries` more
    // times; false if it came back meanwhile.
    bool StaysLostFor(Handle h, int tries) {
        const int until = counter_->reopens + tries;
        bool back = false;
        EXPECT_TRUE(WaitUntil([&] {
            back = back || Poll(h);
            return back || counter_->reopens >= until;
        }));
        return !back && services_->DeviceLost(h);
    }

    std::vector<std::string> Told(const std::string& part) const {
        std::vector<std::string> lines;
        for (const std::string& line : told_)
            if (line.find(part) != std::string::npos) lines.push_back(line);
        return lines;
    }

    PtyPair pty_;
    PrivateDeviceMap map_;
    std::unique_ptr<platform::Loop> loop_ = platform::CreateNativeLoop();
    std::unique_ptr<platform::Ports> backend_;
    std::unique_ptr<CountingServices> counter_;
    std::unique_ptr<platform::ReconnectingPorts> services_;
    std::vector<std::string> told_;
};

TEST_F(ForeignTerminalTest, ASessionsTerminalIsRefusedAtTheStartWithItsHolderNamed) {
    MakeCooked(pty_.slavePath());
    {
        TerminalSession login(pty_.slavePath(), "orba-login");
        ASSERT_TRUE(login.ok());
        EXPECT_EQ(services_->CreateFile(kCom1), kInvalidHandle);
        const platform::OpenFailure why = services_->LastOpenFailure();
        EXPECT_EQ(why.kind, Kind::kRefused);
        const std::string reason = "is the terminal of process " + std::to_string(login.pid()) + " (orba-login)";
        ASSERT_EQ(told_.size(), 1u);
        EXPECT_EQ(told_[0], "COM1 cannot be opened: " + Entry() + " (-> " + pty_.slavePath() + "): " + reason);
        ExpectUntouched(pty_.slavePath());
    }
    // The session gone, the same terminal is free to take.
    const Handle h = services_->CreateFile(kCom1);
    EXPECT_GT(h, 0);
    services_->CloseHandle(h);
}

TEST_F(ForeignTerminalTest, TheKernelsConsoleIsRefusedAsSysfsNamesIt) {
    struct stat node {};
    ASSERT_EQ(::stat(pty_.slavePath().c_str(), &node), 0);
    const std::string number = std::to_string(::major(node.st_rdev)) + ":" + std::to_string(::minor(node.st_rdev));
    struct Case {
        const char* what;
        const char* consoles;  // /sys/class/tty/console/active
        const char* activeVt;  // /sys/class/tty/tty0/active, or null
        const char* named;     // the tty given the pseudo-terminal's number
        bool refused;
    };
    const Case cases[] = {
        {"a serial console", "tty0 ttyS0\n", "tty1\n", "ttyS0", true},
        {"the active virtual terminal, through tty0", "ttyS1 tty0\n", "tty3\n", "tty3", true},
        {"a virtual terminal in the background", "tty0\n", "tty1\n", "tty3", false},
        {"no console at all", "", nullptr, "ttyS0", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir sys;
        const fs::path ttys = fs::path(sys.path().toStdString()) / "class" / "tty";
        auto write = [&](const std::string& name, const std::string& file, const std::string& text) {
            fs::create_directories(ttys / name);
            std::ofstream(ttys / name / file) << text;
        };
        write("console", "active", c.consoles);
        if (c.activeVt) write("tty0", "active", c.activeVt);
        write(c.named, "dev", number + "\n");
        write("tty0", "dev", "4:0\n");
        Use({"/proc", sys.path().toStdString()});
        told_.clear();
        const Handle h = services_->CreateFile(kCom1);
        if (c.refused) {
            EXPECT_EQ(h, kInvalidHandle);
            ASSERT_EQ(told_.size(), 1u);
            EXPECT_EQ(told_[0], "COM1 cannot be opened: " + Entry() + " (-> " + pty_.slavePath() +
                                    "): is the kernel's console");
        } else {
            EXPECT_GT(h, 0);
            EXPECT_TRUE(told_.empty());
            services_->CloseHandle(h);
        }
    }
}

// Retried many times as the port looks for its device; the reason is told
// once, and the new session's terminal is left alone.
TEST_F(ForeignTerminalTest, ALostBoardsNumberReusedByANewSessionIsNotTaken) {
    const Handle h = OpenThenLose();
    const std::unique_ptr<PtyPair> next = PtyPair::WithPath(pty_.slavePath());
    if (!next) GTEST_SKIP() << "another process took the number first";
    MakeCooked(next->slavePath());
    TerminalSession login(next->slavePath(), "orba-login");
    ASSERT_TRUE(login.ok());
    EXPECT_TRUE(StaysLostFor(h, 3));
    const std::string reason = "is the terminal of process " + std::to_string(login.pid()) + " (orba-login)";
    EXPECT_EQ(Told("cannot be opened again"),
              std::vector<std::string>{"COM1 cannot be opened again: " + Entry() + " (-> " + next->slavePath() +
                                       "): " + reason});
    ExpectUntouched(next->slavePath());
    services_->CloseHandle(h);
}

// The number alone, with no session on it (a terminal still being set up,
// a bridge that made no link): not the board either.
TEST_F(ForeignTerminalTest, APseudoTerminalUnderTheLostNumberIsTakenOnlyOnceTheWayToItIsMadeAgain) {
    struct Case {
        const char* what;
        bool throughBridge;  // com1 -> a bridge's own link -> the pseudo-terminal
    };
    for (const Case c : {Case{"the map's entry made again", false}, Case{"the bridge's link made again", true}}) {
        SCOPED_TRACE(c.what);
        QTemporaryDir bridgeDir;
        const fs::path bridge = fs::path(bridgeDir.path().toStdString()) / "board";
        auto pointBridge = [&](const std::string& target) {
            std::error_code ec;
            fs::remove(bridge, ec);
            fs::create_symlink(target, bridge);
        };
        auto board = std::make_unique<PtyPair>();
        ASSERT_TRUE(board->ok());
        if (c.throughBridge) {
            pointBridge(board->slavePath());
            map_.Map(1, bridge);
        } else {
            map_.Map(1, board->slavePath());
        }
        const Handle h = services_->CreateFile(kCom1);
        ASSERT_GT(h, 0);
        const std::string number = board->slavePath();
        board->CloseMasterLeavingMap();
        ASSERT_FALSE(Poll(h));
        told_.clear();
        board = PtyPair::WithPath(number);
        if (!board) GTEST_SKIP() << "another process took the number first";

        EXPECT_TRUE(StaysLostFor(h, 3));
        EXPECT_EQ(Told("cannot be opened again").size(), 1u) << "told once";
        EXPECT_EQ(Told(platform::kReusedNumberText).size(), 1u);

        if (c.throughBridge)
            pointBridge(number);
        else
            map_.Map(1, number);
        ASSERT_TRUE(WaitUntil([&] { return Poll(h); }));
        std::uint32_t written = 0;
        ASSERT_TRUE(services_->WriteFile(h, "ok", 2, &written));
        std::string farEnd;
        EXPECT_TRUE(WaitUntil([&] { return (farEnd += board->ReadAvailable()) == "ok"; })) << farEnd;
        services_->CloseHandle(h);
    }
}

}  // namespace
