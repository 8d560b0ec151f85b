// Seeded random harness for what a farm's port server sends a network port:
// the board's data (0xFF doubled) interleaved with generated telnet (option
// negotiation of any option, COM-PORT subnegotiations of any length, other
// options' subnegotiations, one-byte commands) and recorded ser2net streams,
// cut into random pieces across the port's reads, complete or cut off. A
// table of properties is checked over every stream; raw TCP passes bytes as
// they are; writes and purges keep their meaning among the negotiation.
#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fuzz/NetworkRun.h"

namespace {

using namespace platform;
using fuzz::Escaped;
using fuzz::LoopbackPeer;
using fuzz::PortReader;
using fuzz::Rng;
namespace tn = fuzz::telnet;

std::string Where(std::size_t iteration) {
    return "iteration " + std::to_string(iteration) + " (ORBA_FUZZ_SEED=" + std::to_string(fuzz::BaseSeed()) + ")";
}

// The recorded ser2net streams whose whole content is a served session
// (the refusals are the hostile harness's).
std::vector<tn::ServerStream> RecordedSessions() {
    std::vector<tn::ServerStream> sessions;
    for (const std::string& file : fuzz::Corpus("network")) {
        const tn::Decoded d = tn::Decode(file);
        if (!d.malformed.empty() || !d.complete || d.data.find("Device open failure") != std::string::npos ||
            d.data.find("Port already in use") != std::string::npos)
            continue;
        tn::ServerStream s;
        s.Raw(file);
        s.board = d.data;
        s.negotiations = d.negotiations.size();
        for (const auto& sub : d.subs)
            if (sub.option == tn::kComPort && sub.payload.size() >= 2 &&
                static_cast<unsigned char>(sub.payload[0]) == tn::kModemStateAnswer)
                s.modemState = static_cast<unsigned char>(sub.payload[1]);
        sessions.push_back(s);
    }
    return sessions;
}

void Append(tn::ServerStream& to, const tn::ServerStream& from) {
    to.wire += from.wire;
    to.board += from.board;
    to.negotiations += from.negotiations;
    to.longestSub = std::max(to.longestSub, from.longestSub);
    if (from.modemState) to.modemState = from.modemState;
}

// ---- One served session and the table of properties --------------------------

struct Session {
    tn::ServerStream opening;  // up to the speed's answer, sent while the port opens
    tn::ServerStream body;
    std::size_t cutAt = std::string::npos;  // the server goes after this many body bytes
    bool Cut() const { return cutAt != std::string::npos; }
    bool Oversize() const { return std::max(opening.longestSub, body.longestSub) > tn::kLongestSubnegotiation; }
    std::string Board() const { return opening.board + body.board; }
};

Session MakeSession(Rng& rng, std::size_t i, const std::vector<tn::ServerStream>& recorded) {
    Session s;
    if (i < recorded.size()) {
        // Each recording once as it is: its speed answer opens the port.
        s.opening = recorded[i];
        return s;
    }
    for (std::size_t k = rng.Below(6); k > 0; --k) tn::Element(rng, s.opening, false);
    if (rng.OneIn(4)) s.opening.Data(tn::BoardStretch(rng));
    s.opening.Sub(tn::kComPort, std::string{static_cast<char>(tn::kSetBaudAnswer), 0, 0, '\xe1', 0});
    const bool oversize = rng.OneIn(6);
    const std::size_t steps = rng.Between(1, 40);
    const std::size_t longStep = rng.Below(steps);
    for (std::size_t k = 0; k < steps; ++k) {
        if (oversize && k == longStep) {
            // At least one subnegotiation past the longest a port must take.
            std::string payload(rng.Between(tn::kLongestSubnegotiation + 1, 3 * tn::kLongestSubnegotiation), '\0');
            for (char& c : payload) c = rng.Byte();
            s.body.Sub(rng.OneIn(2) ? tn::kComPort : static_cast<unsigned char>(rng.Between(0, 23)), payload);
        }
        switch (rng.Below(10)) {
        case 0:
        case 1:
        case 2:
            s.body.Data(tn::BoardStretch(rng));
            break;
        case 3:
            if (rng.OneIn(12)) {
                // A block larger than what the port buffers.
                std::string block(rng.Between(100'000, 400'000), '\0');
                for (char& c : block) c = rng.OneIn(16) ? static_cast<char>(tn::kIac) : rng.Byte();
                s.body.Data(block);
            } else {
                s.body.Data(fuzz::BoardBytes(rng, rng.Between(1, 3000)));
            }
            break;
        case 4:
            if (!recorded.empty() && rng.OneIn(3)) Append(s.body, rng.Pick(recorded));
            else tn::Element(rng, s.body, oversize);
            break;
        default:
            tn::Element(rng, s.body, oversize);
            break;
        }
    }
    if (rng.OneIn(5)) s.cutAt = rng.Below(s.body.wire.size() + 1);
    return s;
}

struct Outcome {
    bool opened = false;
    std::string why;
    std::string got;
    std::size_t maxPending = 0;
    bool lostBeforeEnd = false;  // before the server closed
    bool lostAtEnd = false;
    std::string lossText;
    std::optional<std::uint32_t> modem;
    std::string answers;  // all the port sent the server
};

// Plays `session` over a fresh rfc2217:// connection: the opening from a
// thread while the port opens, then the body in random pieces, the port
// reading between them; then the server closes.
Outcome Play(Rng& rng, const Session& session) {
    Outcome out;
    LoopbackPeer peer;
    OpenFailure why;
    auto port = fuzz::OpenServed(peer, PortUrl::Kind::kRfc2217, why, [&] { peer.Send(session.opening.wire); });
    out.opened = port != nullptr;
    out.why = why.text;
    if (!port) return out;
    PortReader reader(*port, rng);
    const std::string_view wire =
        std::string_view(session.body.wire).substr(0, session.Cut() ? session.cutAt : std::string::npos);
    for (std::size_t at = 0; at < wire.size() && !port->Lost();) {
        const std::size_t n = std::min(fuzz::ChunkSize(rng), wire.size() - at);
        if (!peer.Send(wire.substr(at, n), [&] { reader.Plenty(); })) break;
        at += n;
        peer.Drain();
        reader.Some();
    }
    if (!session.Cut()) {
        reader.Until(session.Board().size());
        // The commands after the last data too, before the modem lines are asked.
        if (!port->Lost() && peer.AwaitDelivered()) reader.Count();
        out.lostBeforeEnd = port->Lost();
        std::uint32_t modem = 0;
        if (port->ModemStatus(modem)) out.modem = modem;
    }
    peer.ShutdownWrite();
    reader.UntilLost();
    out.lostAtEnd = port->Lost();
    out.lossText = port->LossText();
    out.got = reader.Got();
    out.maxPending = reader.MaxPending();
    port.reset();
    peer.DrainToEnd();
    out.answers = peer.Received();
    return out;
}

struct Property {
    const char* name;
    // "" when it holds.
    std::function<std::string(const Session&, const Outcome&)> fault;
};

const std::vector<Property>& Properties() {
    static const std::vector<Property> properties = {
        {"the port opens once the speed is answered",
         [](const Session&, const Outcome& o) { return o.opened ? "" : "not opened: " + o.why; }},
        {"no byte of the board's data lost or invented",
         [](const Session& s, const Outcome& o) -> std::string {
             const std::string board = s.Board();
             if (o.got == board) return "";
             // Cut off, or past the longest subnegotiation a port must
             // take: the connection may go, after a part of the data only.
             const bool mayEndEarly = s.Cut() || (s.Oversize() && o.lostBeforeEnd);
             if (mayEndEarly && board.starts_with(o.got)) return "";
             return "read " + Escaped(o.got) + " (" + std::to_string(o.got.size()) + " bytes), the board sent " +
                    Escaped(board) + " (" + std::to_string(board.size()) + " bytes)";
         }},
        {"a well-formed stream keeps the connection",
         [](const Session& s, const Outcome& o) -> std::string {
             if (s.Cut() || s.Oversize() || !o.lostBeforeEnd) return "";
             return "lost: " + o.lossText;
         }},
        {"the pending input stays bounded",
         [](const Session&, const Outcome& o) -> std::string {
             if (o.maxPending <= fuzz::kPendingInputBound) return "";
             return std::to_string(o.maxPending) + " bytes pending";
         }},
        {"the modem lines are the last the server told",
         [](const Session& s, const Outcome& o) -> std::string {
             if (s.Cut() || o.lostBeforeEnd) return "";
             const std::uint32_t told = s.opening.modemState.value_or(0);
             const std::uint32_t last = s.body.modemState.value_or(told) & 0xF0;
             if (o.modem == last) return "";
             return "modem " + (o.modem ? std::to_string(*o.modem) : std::string("none")) + ", told " +
                    std::to_string(last);
         }},
        {"the server's close is told as a loss",
         [](const Session&, const Outcome& o) -> std::string {
             if (o.lostAtEnd && !o.lossText.empty()) return "";
             return "not lost after the server closed";
         }},
        {"the port's answers are well-formed and only answers",
         [](const Session& s, const Outcome& o) {
             return fuzz::AnswersFault(o.answers, s.opening.negotiations + s.body.negotiations);
         }},
    };
    return properties;
}

TEST(NetworkPortFuzz, Rfc2217StreamsHoldEveryProperty) {
    const std::vector<tn::ServerStream> recorded = RecordedSessions();
    ASSERT_FALSE(recorded.empty());
    const std::size_t iterations = fuzz::Iterations(100);
    std::size_t cut = 0, oversize = 0, whole = 0;
    for (std::size_t i = 0; i < iterations; ++i) {
        Rng rng = fuzz::IterationRng(31, i);
        const Session session = MakeSession(rng, i, recorded);
        const Outcome outcome = Play(rng, session);
        for (const Property& property : Properties()) {
            const std::string fault = property.fault(session, outcome);
            ASSERT_EQ(fault, "") << property.name << ": " << Where(i) << ", opening "
                                 << Escaped(session.opening.wire, 200) << ", body " << Escaped(session.body.wire, 600)
                                 << (session.Cut() ? ", cut at " + std::to_string(session.cutAt) : std::string());
            if (!outcome.opened) break;
        }
        (session.Cut() ? cut : session.Oversize() ? oversize : whole)++;
    }
    // The budget reaches every kind of stream.
    EXPECT_GT(whole, iterations / 2);
    EXPECT_GT(cut, 0u);
    EXPECT_GT(oversize, 0u);
}

// ---- Raw TCP: the bytes as they are ------------------------------------------

TEST(NetworkPortFuzz, RawPortsPassEveryByteAsItIs) {
    const std::vector<std::string> corpus = fuzz::Corpus("network");
    LoopbackPeer peer;
    OpenFailure why;
    auto port = fuzz::OpenServed(peer, PortUrl::Kind::kRaw, why, {});
    ASSERT_TRUE(port) << why.text;
    std::uint32_t modem = 0;
    EXPECT_FALSE(port->ModemStatus(modem)) << "a raw port has no modem lines to tell";
    // One connection carries every iteration's stream (a raw open waits
    // out its refusal time); each stretch is checked as it comes.
    const std::size_t iterations = fuzz::Iterations(300);
    std::size_t maxPending = 0;
    for (std::size_t i = 0; i < iterations; ++i) {
        Rng rng = fuzz::IterationRng(32, i);
        std::string bytes;
        switch (rng.Below(5)) {
        case 0: bytes = rng.Pick(corpus); break;
        case 1: {
            tn::ServerStream s;
            for (std::size_t k = rng.Between(1, 20); k > 0; --k) tn::Element(rng, s, true);
            bytes = s.wire;
            break;
        }
        case 2:
            for (std::size_t k = rng.Between(1, 4000); k > 0; --k) bytes.push_back(rng.Byte());
            break;
        default: bytes = fuzz::BoardBytes(rng, rng.Between(1, rng.OneIn(10) ? 200'000 : 3000)); break;
        }
        PortReader reader(*port, rng);
        for (std::size_t at = 0; at < bytes.size();) {
            const std::size_t n = std::min(fuzz::ChunkSize(rng), bytes.size() - at);
            ASSERT_TRUE(peer.Send(std::string_view(bytes).substr(at, n), [&] { reader.Plenty(); })) << Where(i);
            at += n;
            reader.Some();
        }
        reader.Until(bytes.size());
        maxPending = std::max(maxPending, reader.MaxPending());
        ASSERT_FALSE(port->Lost()) << Where(i) << ": " << port->LossText();
        ASSERT_EQ(reader.Got(), bytes) << Where(i);
    }
    EXPECT_LE(maxPending, fuzz::kPendingInputBound);
    // And the other way: what the port writes arrives as it is.
    Rng rng = fuzz::IterationRng(33, 0);
    std::string written;
    for (std::size_t k = 0; k < 64; ++k) {
        std::string bytes;
        for (std::size_t n = rng.Between(1, 200); n > 0; --n) bytes.push_back(rng.Byte());
        std::uint32_t put = 0;
        ASSERT_TRUE(port->Write(bytes.data(), static_cast<std::uint32_t>(bytes.size()), put));
        written += bytes.substr(0, put);
        peer.Drain();
    }
    port.reset();  // hands over what it held back
    peer.DrainToEnd();
    EXPECT_EQ(peer.Received(), written);
}

// ---- Writes among the negotiation ----------------------------------------------

TEST(NetworkPortFuzz, WritesArriveEscapedAmongTheServersNegotiation) {
    LoopbackPeer peer;
    OpenFailure why;
    const std::string baud = tn::ComPort({tn::kSetBaudAnswer, 0, 0, 0xe1, 0});
    auto port = fuzz::OpenServed(peer, PortUrl::Kind::kRfc2217, why, [&] { peer.Send(baud); });
    ASSERT_TRUE(port) << why.text;
    // A fast line: the close waits out the line time of what was written.
    DeviceControlBlock fast;
    fast.BaudRate = 4'000'000;
    fast.ByteSize = 8;
    fast.Flags = kDcbBinary | kDcbDtrControlEnable | kDcbRtsControlEnable;
    ASSERT_TRUE(port->ApplySettings(fast));
    const std::size_t iterations = fuzz::Iterations(400);
    std::string written;
    tn::ServerStream server;
    for (std::size_t i = 0; i < iterations; ++i) {
        Rng rng = fuzz::IterationRng(34, i);
        std::string bytes;
        for (std::size_t n = rng.Between(1, 64); n > 0; --n)
            bytes.push_back(rng.OneIn(4) ? static_cast<char>(tn::kIac) : rng.Byte());
        std::uint32_t put = 0;
        ASSERT_TRUE(port->Write(bytes.data(), static_cast<std::uint32_t>(bytes.size()), put)) << Where(i);
        written += bytes.substr(0, put);
        tn::ServerStream piece;
        for (std::size_t k = rng.Below(3); k > 0; --k) tn::Element(rng, piece, false);
        Append(server, piece);
        PortReader reader(*port, rng);
        ASSERT_TRUE(peer.Send(piece.wire, [&] { reader.Plenty(); })) << Where(i);
        reader.Some();
        CommStatus status;
        if (rng.OneIn(3)) {
            ASSERT_TRUE(port->QueueCounts(status)) << Where(i);
        }
        peer.Drain();
        ASSERT_EQ(reader.Got(), piece.board) << Where(i);
    }
    ASSERT_FALSE(port->Lost()) << port->LossText();
    port.reset();
    peer.DrainToEnd();
    EXPECT_EQ(fuzz::AnswersFault(peer.Received(), server.negotiations, written), "");
}

// ---- Purges ----------------------------------------------------------------------

// The board's data before a purge is dropped with the port's input and the
// server's; after the server's answer, what the board sends passes whole
// (less what came before the purge returned, which it may drop too).
TEST(NetworkPortFuzz, APurgeDropsWhatCameBeforeTheServersAnswer) {
    const std::size_t iterations = fuzz::Iterations(40);
    const std::string request = tn::ComPort({12, 1});
    for (std::size_t i = 0; i < iterations; ++i) {
        Rng rng = fuzz::IterationRng(35, i);
        LoopbackPeer peer;
        OpenFailure why;
        const std::string baud = tn::ComPort({tn::kSetBaudAnswer, 0, 0, 0xe1, 0});
        auto port = fuzz::OpenServed(peer, PortUrl::Kind::kRfc2217, why, [&] { peer.Send(baud); });
        ASSERT_TRUE(port) << Where(i) << ": " << why.text;
        PortReader reader(*port, rng);

        tn::ServerStream before, after, later;
        const std::size_t beforeSize = rng.OneIn(3) ? rng.Between(70'000, 150'000) : rng.Between(0, 5000);
        while (before.board.size() < beforeSize) {
            before.Data(tn::BoardStretch(rng));
            // Any answer but the purge's: the port could not tell it from the one it awaits.
            if (rng.OneIn(3)) tn::ElementWithout(rng, before, tn::kPurgeAnswer);
        }
        for (std::size_t k = rng.Below(4); k > 0; --k) tn::ElementWithout(rng, after, tn::kPurgeAnswer);
        after.Sub(tn::kComPort, std::string{static_cast<char>(tn::kPurgeAnswer), 1});
        const std::size_t answerEnd = after.wire.size();
        for (std::size_t k = rng.Below(8); k > 0; --k) {
            after.Data(tn::BoardStretch(rng));
            if (rng.OneIn(2)) tn::Element(rng, after, false);
        }
        later.Data(fuzz::BoardBytes(rng, rng.Between(1, 2000)));
        // Its end marks the end of what the test waits for.
        std::string mark(16, '\0');
        for (char& c : mark) c = rng.Byte();
        later.Data(mark);

        // What came before: read as it comes, or (held) left to fill the
        // port's input and the socket, read only where the socket is full.
        const bool held = rng.OneIn(2);
        std::size_t full = 0;
        for (std::size_t at = 0; at < before.wire.size();) {
            const std::size_t n = std::min(fuzz::ChunkSize(rng), before.wire.size() - at);
            ASSERT_TRUE(peer.Send(std::string_view(before.wire).substr(at, n), [&] {
                if (held && ++full < 4) reader.Count();
                else reader.Plenty();
            })) << Where(i);
            at += n;
            if (held) reader.Count();
            else if (rng.OneIn(4)) reader.Some();
        }
        const std::size_t readBefore = reader.Got().size();
        ASSERT_TRUE(before.board.starts_with(reader.Got())) << Where(i);

        // The server answers the request once it has it, in pieces.
        using Clock = std::chrono::steady_clock;
        Clock::time_point answered = Clock::time_point::max();
        std::thread server([&] {
            if (!peer.AwaitReceived(request)) return;
            for (std::size_t at = 0; at < after.wire.size();) {
                const std::size_t n = std::min<std::size_t>(rng.Between(1, 700), after.wire.size() - at);
                if (!peer.Send(std::string_view(after.wire).substr(at, n))) return;
                at += n;
                if (at >= answerEnd && answered == Clock::time_point::max()) answered = Clock::now();
            }
        });
        const auto purgeStart = Clock::now();
        const bool purged = port->Purge(kPurgeRxClear);
        const auto purgeEnd = Clock::now();
        server.join();
        // The port waits half a second at most for the answer. It had it in
        // time when it returned sooner, or when the answer went out within
        // the first half of its wait; a server thread kept from running
        // longer than that may leave older bytes on their way.
        const bool answerInTime = purgeEnd - purgeStart < std::chrono::milliseconds(500) ||
                                  answered - purgeStart < std::chrono::milliseconds(250);
        ASSERT_TRUE(purged) << Where(i) << ": " << port->LossText();
        ASSERT_TRUE(peer.Send(later.wire, [&] { reader.Count(); })) << Where(i);
        reader.UntilEndsWith(later.board);
        const std::string got = reader.Got().substr(readBefore);
        ASSERT_TRUE(got.ends_with(later.board)) << Where(i) << ": after the purge " << Escaped(got);
        const std::string afterAnswer = got.substr(0, got.size() - later.board.size());
        const std::string mayCome = answerInTime ? after.board : before.board.substr(readBefore) + after.board;
        ASSERT_TRUE(mayCome.ends_with(afterAnswer))
            << Where(i) << ": " << before.board.size() << " bytes before the purge, read " << readBefore
            << "; after it read " << Escaped(afterAnswer) << ", the board sent after the answer "
            << Escaped(after.board);
        EXPECT_LE(reader.MaxPending(), fuzz::kPendingInputBound) << Where(i);
        peer.ShutdownWrite();
        reader.UntilLost();
        port.reset();
        peer.DrainToEnd();
        ASSERT_EQ(fuzz::AnswersFault(peer.Received(), before.negotiations + after.negotiations), "") << Where(i);
    }
}

}  // namespace
