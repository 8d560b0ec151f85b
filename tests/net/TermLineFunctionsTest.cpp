// orba-term at a terminal on a farm's port whose server records what it is
// sent: the reset key and the break key arrive as the RFC 2217 SET-CONTROL
// values, in order, and the console goes on after them; over raw TCP the
// break key says it cannot and only bytes reach the server.
#include <algorithm>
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
    // The open sends the line's settings first (DTR raised among them);
    // no DTR lowered and no break is among them.
    platform::DeviceControlBlock line;
    line.BaudRate = 57600;
    line.ByteSize = 8;
    line.Flags = platform::kDcbBinary | platform::kDcbDtrControlEnable | platform::kDcbRtsControlEnable;
    const std::size_t settings = platform::rfc2217::LineCommands(line).size();
    std::string wire;
    const auto commands = [&] { return DecodeTelnet(wire).comPort; };
    const auto endsWith = [&](const std::vector<std::string>& tail) {
        return listener_.ReadInto(wire, [&](const std::string&) {
            const auto all = commands();
            return all.size() >= tail.size() && std::equal(tail.begin(), tail.end(), all.end() - long(tail.size()));
        });
    };
    // DTR off (9), then on again (8) once the pulse is over; then a break
    // on (5) and off (6).
    ASSERT_TRUE(pty_.Write("\x14p"));
    ASSERT_TRUE(endsWith({"\x05\x09", "\x05\x08"})) << commands().size();
    ASSERT_TRUE(pty_.Write("\x14" "b"));
    const std::vector<std::string> keys = {"\x05\x09", "\x05\x08", "\x05\x05", "\x05\x06"};
    ASSERT_TRUE(endsWith(keys)) << commands().size();
    const auto all = commands();
    const std::vector<std::string> opening(all.begin(), all.end() - 4);
    EXPECT_GE(opening.size(), settings);
    for (const std::string& command : opening)
        EXPECT_TRUE(command != "\x05\x09" && command != "\x05\x05" && command != "\x05\x06") << "before the keys";
    EXPECT_TRUE(term_.WaitUntil([&] { return screen_.Shows("[orba] Break sent"); })) << screen_.Seen();
    EXPECT_TRUE(screen_.Shows("[orba] Board reset: DTR low for 100 ms")) << screen_.Seen();

    // The console goes on: the board's line shown, a key sent.
    send(listener_.client(), "after the break\r\n", 17, MSG_NOSIGNAL);
    EXPECT_TRUE(term_.WaitUntil([&] { return screen_.Shows("after the break"); })) << screen_.Seen();
    ASSERT_TRUE(pty_.Write("k"));
    listener_.ReadInto(wire, [](const std::string& sent) { return DecodeTelnet(sent).data.find('k') != std::string::npos; });
    EXPECT_EQ(DecodeTelnet(wire).data, "k");
    EXPECT_EQ(commands(), all) << "nothing else was sent";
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
