// orba-term at a terminal on a farm's port whose server records what it is
// sent: the reset key and the break key arrive as the RFC 2217 SET-CONTROL
// values, in order, and the console goes on after them; over raw TCP the
// break key says it cannot and only bytes reach the server.
#include <string>
#include <vector>

#include "tests/flash/FlasherFixture.h"
#include "tests/net/RecordingServer.h"
#include "tests/support/PtyPair.h"

namespace {

using namespace flashtest;
using namespace nettest;

// The terminal orba-term runs in: what it has shown so far.
class Screen {
public:
    explicit Screen(PtyPair& pty) : pty_(pty) {}
    bool Shows(const std::string& text) {
        seen_ += pty_.ReadAvailable();
        return seen_.find(text) != std::string::npos;
    }
    const std::string& Seen() const { return seen_; }

private:
    PtyPair& pty_;
    std::string seen_;
};

class TermLineFunctionsTest : public FlasherTest {
protected:
    // orba-term on the server's port, at a terminal.
    bool StartTerm(PortUrl::Kind kind, const std::vector<std::string>& more = {}) {
        if (!pty_.ok()) return false;
        term_.RunInstead(ORBA_TERM_PATH);
        term_.AllOn(pty_.slavePath());
        const std::string scheme = kind == PortUrl::Kind::kRfc2217 ? "rfc2217://" : "tcp://";
        std::vector<std::string> args = {"--port", scheme + "127.0.0.1:" + std::to_string(listener_.port())};
        args.insert(args.end(), more.begin(), more.end());
        return term_.Start(args) && listener_.AcceptWithin() >= 0 &&
               term_.WaitUntil([&] { return screen_.Shows("[orba] Connected, Press reset key"); });
    }

    Listener listener_;
    PtyPair pty_;
    Screen screen_{pty_};
    Flasher term_{Work()};
};

TEST_F(TermLineFunctionsTest, OverRfc2217AResetPulseAndABreakAreSetControlsInOrder) {
    ASSERT_TRUE(StartTerm(PortUrl::Kind::kRfc2217, {"--reset", "dtr"})) << screen_.Seen();
    // What the open sent (the line's settings), all of it there by now.
    std::string wire;
    wire += listener_.Read(1);
    const auto settle = [&] {
        std::string more;
        pollfd p{listener_.client(), POLLIN, 0};
        while (poll(&p, 1, 300) == 1) {
            char buffer[4096];
            const ssize_t n = recv(listener_.client(), buffer, sizeof buffer, 0);
            if (n <= 0) break;
            more.append(buffer, std::size_t(n));
        }
        return more;
    };
    wire += settle();
    const std::size_t opening = DecodeTelnet(wire).comPort.size();

    const auto commandsAfterOpening = [&](std::size_t count) {
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (DecodeTelnet(wire).comPort.size() < opening + count && Clock::now() < deadline)
            wire += listener_.Read(1);
        const auto all = DecodeTelnet(wire).comPort;
        return std::vector<std::string>(all.begin() + static_cast<long>(std::min(opening, all.size())), all.end());
    };
    // DTR off (9), then on again (8) once the pulse is over; then a break
    // on (5) and off (6).
    ASSERT_TRUE(pty_.Write("\x14p"));
    EXPECT_EQ(commandsAfterOpening(2), (std::vector<std::string>{"\x05\x09", "\x05\x08"}));
    ASSERT_TRUE(pty_.Write("\x14" "b"));
    EXPECT_EQ(commandsAfterOpening(4), (std::vector<std::string>{"\x05\x09", "\x05\x08", "\x05\x05", "\x05\x06"}));
    EXPECT_TRUE(term_.WaitUntil([&] { return screen_.Shows("[orba] Break sent"); })) << screen_.Seen();
    EXPECT_TRUE(screen_.Shows("[orba] Board reset: DTR low for 100 ms")) << screen_.Seen();

    // The console goes on: the board's line shown, a key sent.
    send(listener_.client(), "after the break\r\n", 17, MSG_NOSIGNAL);
    EXPECT_TRUE(term_.WaitUntil([&] { return screen_.Shows("after the break"); })) << screen_.Seen();
    ASSERT_TRUE(pty_.Write("k"));
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (DecodeTelnet(wire).data.find('k') == std::string::npos && Clock::now() < deadline) wire += listener_.Read(1);
    EXPECT_EQ(DecodeTelnet(wire).data, "k");
    EXPECT_EQ(DecodeTelnet(wire).comPort.size(), opening + 4) << "nothing else was sent";
    ASSERT_TRUE(pty_.Write("\x14q"));
    EXPECT_EQ(term_.Wait(), 0);
}

TEST_F(TermLineFunctionsTest, OverRawTcpTheBreakKeySaysItCannotAndOnlyBytesGo) {
    ASSERT_TRUE(StartTerm(PortUrl::Kind::kRaw, {"--reset", "rts"})) << screen_.Seen();
    ASSERT_TRUE(pty_.Write("\x14" "b\x14p"));
    EXPECT_TRUE(term_.WaitUntil([&] {
        return screen_.Shows("[orba] Break not sent: a raw TCP port carries no break and no modem lines") &&
               screen_.Shows("[orba] Reset not done: a raw TCP port carries no break and no modem lines");
    })) << screen_.Seen();
    send(listener_.client(), "still here\r\n", 12, MSG_NOSIGNAL);
    EXPECT_TRUE(term_.WaitUntil([&] { return screen_.Shows("still here"); })) << screen_.Seen();
    ASSERT_TRUE(pty_.Write("k\x14q"));
    EXPECT_EQ(term_.Wait(), 0);
    EXPECT_EQ(listener_.Read(1), "k") << "the key, and nothing of the line functions";
}

}  // namespace
