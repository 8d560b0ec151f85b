// Seeded random harness for a port server that does not play by the rules:
// refusal texts in any shape at the open, a server that never stops
// negotiating (requests without end, a subnegotiation that never ends) while
// it reads nothing of the answers, and garbage. Nothing crashes, nothing
// grows without bound, and what the port says back stays well-formed.
#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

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

const std::string kBaudAnswer = tn::ComPort({tn::kSetBaudAnswer, 0, 0, 0xe1, 0});

// ---- Refusals at the open ----------------------------------------------------------

struct Refusal {
    std::string wire;
    std::optional<OpenFailure::Kind> kind;  // when the text says it plainly
};

Refusal MakeRefusal(Rng& rng, PortUrl::Kind url, const std::vector<std::string>& corpus) {
    Refusal r;
    tn::ServerStream s;
    // Negotiation first, but no answer to the speed: that would open the port.
    if (url == PortUrl::Kind::kRfc2217)
        for (std::size_t k = rng.Below(6); k > 0; --k) tn::ElementWithout(rng, s, tn::kSetBaudAnswer);
    static const std::vector<std::string> ends = {"\r\n", "\n", "\r", "", "\n\r"};
    static const std::vector<std::string> details = {"", ": Value or file not found", ": Permission denied",
                                                      std::string(": \0\x1b[2J", 6), ": " + std::string(300, 'x')};
    const std::size_t kind = rng.Below(6);
    if (kind < 3) {
        // A server's line, plain: blank lines may come first, anything after.
        for (std::size_t k = rng.Below(3); k > 0; --k) s.Data(rng.Pick(ends));
        const bool busy = rng.OneIn(2);
        s.Data(busy ? "Port already in use" : "Device open failure");
        s.Data(rng.Pick(details) + rng.Pick(ends));
        if (rng.OneIn(3)) s.Data(fuzz::BoardBytes(rng, rng.Between(1, 200)));
        r.kind = busy ? OpenFailure::Kind::kBusy : OpenFailure::Kind::kAbsent;
    } else if (kind == 3) {
        // As ser2net said it.
        const std::string& recorded = rng.Pick(corpus);
        const tn::Decoded d = tn::Decode(recorded);
        s.Raw(recorded);
        if (url == PortUrl::Kind::kRfc2217 || d.negotiations.empty()) {
            if (d.data.starts_with("Port already in use")) r.kind = OpenFailure::Kind::kBusy;
            if (d.data.starts_with("Device open failure")) r.kind = OpenFailure::Kind::kAbsent;
        }
    } else {
        // Anything: a mangled line, random bytes, long lines, zero bytes.
        std::string text = rng.OneIn(2) ? std::string(rng.OneIn(2) ? "Port already in use\r\n" : "Device open failure\r\n")
                                        : std::string();
        for (std::size_t k = rng.Between(0, 8); k > 0; --k) {
            const std::size_t at = rng.Below(text.size() + 1);
            switch (rng.Below(4)) {
            case 0: text.insert(at, 1, rng.Byte()); break;
            case 1: text.insert(at, std::string(rng.Between(1, 2000), static_cast<char>('A' + rng.Below(26)))); break;
            case 2: if (at < text.size()) text.erase(at, rng.Between(1, 6)); break;
            default: text.insert(at, fuzz::BoardBytes(rng, rng.Between(1, 100))); break;
            }
        }
        s.Raw(text);
    }
    r.wire = s.wire;
    return r;
}

bool Printable(const std::string& text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) return false;
    return true;
}

TEST(NetworkHostileFuzz, RefusalsInAnyShapeAreToldInPlainWords) {
    std::vector<std::string> corpus;
    for (const std::string& file : fuzz::Corpus("network"))
        if (file.find("Port already in use") != std::string::npos || file.find("Device open failure") != std::string::npos)
            corpus.push_back(file);
    ASSERT_FALSE(corpus.empty());
    const std::size_t iterations = fuzz::Iterations(120);
    std::size_t plain = 0;
    for (std::size_t i = 0; i < iterations; ++i) {
        Rng rng = fuzz::IterationRng(41, i);
        const PortUrl::Kind kind = i % 2 ? PortUrl::Kind::kRaw : PortUrl::Kind::kRfc2217;
        const Refusal refusal = MakeRefusal(rng, kind, corpus);
        LoopbackPeer peer;
        OpenFailure why;
        const bool awaitSettings = kind == PortUrl::Kind::kRfc2217 && rng.OneIn(2);
        auto port = fuzz::OpenServed(peer, kind, why, [&] {
            // Before or after the port's settings have come.
            if (awaitSettings) peer.AwaitReceived(tn::ComPort({5, 11}));
            for (std::size_t at = 0; at < refusal.wire.size();) {
                const std::size_t n = std::min<std::size_t>(rng.Between(1, 300), refusal.wire.size() - at);
                if (!peer.Send(std::string_view(refusal.wire).substr(at, n))) break;
                at += n;
            }
            peer.ShutdownWrite();
        });
        const std::string context = Where(i) + (kind == PortUrl::Kind::kRaw ? " tcp" : " rfc2217") + ", server sent " +
                                    Escaped(refusal.wire, 300) + ", told " + Escaped(why.text, 400);
        if (refusal.kind) ++plain;
        if (port) {
            // The open waits only so long for a refusal (a raw port 100 ms):
            // a server slower than that is served, and its words end as a loss.
            PortReader reader(*port, rng);
            reader.UntilLost();
            EXPECT_TRUE(port->Lost()) << context;
            if (kind == PortUrl::Kind::kRaw) {
                EXPECT_TRUE(refusal.wire.starts_with(reader.Got())) << context;
            }
            continue;
        }
        EXPECT_TRUE(Printable(why.text)) << context;
        EXPECT_NE(why.text.find(Endpoint(peer.Url(kind))), std::string::npos) << context;
        EXPECT_LE(why.text.size(), 300u) << context;
        if (refusal.kind) {
            EXPECT_EQ(why.kind, *refusal.kind) << context;
        }
    }
    EXPECT_GT(plain, iterations / 4);
}

// ---- A server that never stops -----------------------------------------------------

// Requests without end, each of which the port may answer: unknown options
// asked for and our own switched off and on again.
std::string EndlessRequests(Rng& rng, std::size_t size) {
    static const std::vector<unsigned char> verbs = {tn::kWill, tn::kWont, tn::kDo, tn::kDont};
    std::string block;
    while (block.size() < size) {
        const unsigned char option = rng.OneIn(2) ? static_cast<unsigned char>(rng.Between(100, 254))
                                                  : static_cast<unsigned char>(rng.OneIn(2) ? 44 : rng.Below(4));
        block += tn::Negotiation(rng.Pick(verbs), option);
    }
    return block;
}

// A subnegotiation opened and never closed (0xFF doubled within, as it may be).
std::string EndlessSubnegotiation(Rng& rng, std::size_t size) {
    std::string block = std::string{static_cast<char>(tn::kIac), static_cast<char>(tn::kSb), static_cast<char>(tn::kComPort)};
    while (block.size() < size) {
        const char c = rng.Byte();
        block.push_back(c);
        if (static_cast<unsigned char>(c) == tn::kIac) block.push_back(c);
    }
    return block;
}

struct Endless {
    const char* name;
    std::string (*make)(Rng&, std::size_t);
    bool repeat;  // the block again and again (a subnegotiation only once, then its body)
};

// One round: a server that sends `endless` (8 MiB of it, or until the port
// takes no more) and reads nothing, while the port is read.
void NeverEnding(const Endless& endless, std::size_t iteration) {
    SCOPED_TRACE(std::string(endless.name) + ", " + Where(iteration));
    constexpr std::size_t kBudget = 8 << 20;
    Rng rng = fuzz::IterationRng(42, iteration);
    const std::string block = endless.make(rng, 64 * 1024);
    const std::string body = endless.repeat ? block : EndlessSubnegotiation(rng, 64 * 1024).substr(3);
    // The server reads nothing: the port's answers pile up at its end.
    LoopbackPeer peer(4096);
    OpenFailure why;
    auto port = fuzz::OpenServed(peer, PortUrl::Kind::kRfc2217, why, [&] { peer.Send(kBaudAnswer); });
    ASSERT_TRUE(port) << why.text;
    PortReader reader(*port, rng);
    reader.Count();
    const std::optional<std::size_t> baseline = fuzz::AllocatedBytes();
    std::size_t peak = baseline.value_or(0);

    std::atomic<bool> done{false};
    std::atomic<std::size_t> sent{0};
    std::thread server([&] {
        // Until the budget is sent, or the port takes no more (its end
        // stays full a while: it has stopped reading, as it should).
        std::string_view next = block;
        while (sent < kBudget) {
            const ssize_t put = send(peer.fd(), next.data(), next.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (put > 0) {
                sent += static_cast<std::size_t>(put);
                next.remove_prefix(static_cast<std::size_t>(put));
                if (next.empty()) next = body;
                continue;
            }
            if (put < 0 && errno == EINTR) continue;
            if (put < 0 && errno != EAGAIN && errno != EWOULDBLOCK) break;
            pollfd p{peer.fd(), POLLOUT, 0};
            if (poll(&p, 1, 200) == 0) break;
        }
        done = true;
    });
    while (!done) {
        reader.Some();
        reader.Count();
        if (baseline) peak = std::max(peak, *fuzz::AllocatedBytes());
        if (port->Lost()) {
            pollfd none{-1, 0, 0};
            poll(&none, 1, 5);
        }
    }
    server.join();
    EXPECT_TRUE(reader.Got().empty()) << reader.Got().size() << " bytes read: " << Escaped(reader.Got())
                                      << ", while no board data came, only " << sent << " bytes of negotiation";
    EXPECT_LE(reader.MaxPending(), fuzz::kPendingInputBound);
    if (baseline) {
        EXPECT_LE(peak - *baseline, std::size_t{4} << 20)
            << "grew by " << (peak - *baseline) << " bytes over " << sent << " bytes of negotiation";
    }
    // The server goes without reading: the port sees a reset, not a hang.
    peer.Close();
    reader.UntilLost();
    EXPECT_TRUE(port->Lost());
}

TEST(NetworkHostileFuzz, AServerThatNeverStopsNegotiatingGrowsNothing) {
    const Endless cases[] = {
        {"requests without end", EndlessRequests, true},
        {"a subnegotiation without end", EndlessSubnegotiation, false},
    };
    // Megabytes each round; the harness's own allocations stay put meanwhile.
    for (std::size_t i = 0; i < fuzz::Iterations(2); ++i)
        for (const Endless& endless : cases) NeverEnding(endless, i);
}

// ---- Compression nobody asked for ------------------------------------------------

// `plain` deflated at a random level.
std::string Deflated(Rng& rng, const std::string& plain) {
    uLongf size = compressBound(plain.size());
    std::string out(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(plain.data()), plain.size(),
                  static_cast<int>(rng.Between(1, 9))) != Z_OK)
        return {};
    out.resize(size);
    return out;
}

// The port refuses compression (option 86), but a server may start it all
// the same, and a stream can inflate a thousandfold: whatever the library
// makes of it, the port's input stays bounded and nothing else than what the
// server meant passes as the board's data.
TEST(NetworkHostileFuzz, CompressionStartedUnaskedPilesNothingUp) {
    const std::size_t iterations = fuzz::Iterations(8);
    for (std::size_t i = 0; i < iterations; ++i) {
        Rng rng = fuzz::IterationRng(44, i);
        tn::ServerStream before;
        before.Data(fuzz::BoardBytes(rng, rng.Between(0, 2000)));
        // Runs that deflate well, with a little of everything between them.
        std::string plain;
        while (plain.size() < (std::size_t{1} << rng.Between(16, 22))) {
            plain.append(rng.Between(1, 1 << 18), static_cast<char>(rng.Between('!', '~')));
            plain += tn::IacDoubled(fuzz::BoardBytes(rng, rng.Between(1, 40), 1, false));
        }
        const std::string wire = before.wire + tn::Subnegotiation(86, "") + Deflated(rng, plain);
        const std::string meant = before.board + tn::Decode(plain).data;

        LoopbackPeer peer;
        OpenFailure why;
        auto port = fuzz::OpenServed(peer, PortUrl::Kind::kRfc2217, why, [&] { peer.Send(kBaudAnswer); });
        ASSERT_TRUE(port) << Where(i) << ": " << why.text;
        PortReader reader(*port, rng);
        for (std::size_t at = 0; at < wire.size() && !port->Lost();) {
            const std::size_t n = std::min(fuzz::ChunkSize(rng), wire.size() - at);
            if (!peer.Send(std::string_view(wire).substr(at, n), [&] { reader.Count(); })) break;
            at += n;
            reader.Count();
            if (rng.OneIn(4)) reader.Some();
        }
        peer.ShutdownWrite();
        reader.UntilLost();
        EXPECT_LE(reader.MaxPending(), fuzz::kPendingInputBound) << Where(i) << ", " << plain.size() << " bytes deflated";
        EXPECT_TRUE(meant.starts_with(reader.Got())) << Where(i) << ": read " << Escaped(reader.Got());
    }
}

// ---- Garbage -------------------------------------------------------------------------

std::string Garbage(Rng& rng, const std::vector<std::string>& corpus) {
    std::string out;
    for (std::size_t k = rng.Between(1, 30); k > 0; --k) {
        switch (rng.Below(8)) {
        case 0:
            for (std::size_t n = rng.Between(1, 400); n > 0; --n) out.push_back(rng.Byte());
            break;
        case 1:
            for (std::size_t n = rng.Between(1, 40); n > 0; --n)
                out.push_back(rng.OneIn(2) ? static_cast<char>(tn::kIac) : static_cast<char>(rng.Between(236, 255)));
            break;
        case 2: {
            // A subnegotiation with a stray command inside, or cut short.
            std::string sub = tn::Subnegotiation(static_cast<unsigned char>(rng.Byte()), fuzz::BoardBytes(rng, rng.Between(0, 40)));
            sub.insert(rng.Between(3, sub.size()), std::string{static_cast<char>(tn::kIac), rng.Byte()});
            if (rng.OneIn(2)) sub.resize(rng.Below(sub.size()));
            out += sub;
            break;
        }
        case 3: {
            // What the library parses itself, malformed: terminal type,
            // environment, MSSP, ZMP, and compression started unasked.
            static const std::vector<unsigned char> options = {24, 36, 39, 70, 86, 93};
            std::string payload;
            for (std::size_t n = rng.Between(0, 30); n > 0; --n) payload.push_back(static_cast<char>(rng.Below(4)));
            out += tn::Subnegotiation(rng.Pick(options), payload);
            break;
        }
        case 4: {
            std::string file = rng.Pick(corpus);
            for (std::size_t n = rng.Between(1, 6); n > 0 && !file.empty(); --n)
                file[rng.Below(file.size())] = rng.OneIn(2) ? static_cast<char>(tn::kIac) : rng.Byte();
            out += file.substr(0, rng.Below(file.size() + 1));
            break;
        }
        default: {
            tn::ServerStream s;
            tn::Element(rng, s, true);
            out += rng.OneIn(3) ? s.wire.substr(0, rng.Below(s.wire.size() + 1)) : s.wire;
            break;
        }
        }
    }
    return out;
}

TEST(NetworkHostileFuzz, GarbageNeitherCrashesNorPilesUpNorGarblesTheAnswers) {
    const std::vector<std::string> corpus = fuzz::Corpus("network");
    ASSERT_FALSE(corpus.empty());
    const std::size_t iterations = fuzz::Iterations(150);
    for (std::size_t i = 0; i < iterations; ++i) {
        Rng rng = fuzz::IterationRng(43, i);
        const std::string garbage = Garbage(rng, corpus);
        LoopbackPeer peer;
        OpenFailure why;
        auto port = fuzz::OpenServed(peer, PortUrl::Kind::kRfc2217, why, [&] { peer.Send(kBaudAnswer); });
        ASSERT_TRUE(port) << Where(i) << ": " << why.text;
        PortReader reader(*port, rng);
        for (std::size_t at = 0; at < garbage.size() && !port->Lost();) {
            const std::size_t n = std::min(fuzz::ChunkSize(rng), garbage.size() - at);
            if (!peer.Send(std::string_view(garbage).substr(at, n), [&] { reader.Plenty(); })) break;
            at += n;
            reader.Some();
        }
        peer.ShutdownWrite();
        reader.UntilLost();
        const std::string context = Where(i) + ", garbage " + Escaped(garbage, 600);
        ASSERT_TRUE(port->Lost()) << context;
        EXPECT_LE(reader.MaxPending(), fuzz::kPendingInputBound) << context;
        EXPECT_LE(reader.Got().size(), garbage.size()) << context;
        port.reset();
        peer.DrainToEnd();
        // Each answer needs an IAC from the server.
        const std::size_t iacs = static_cast<std::size_t>(std::count(garbage.begin(), garbage.end(), static_cast<char>(tn::kIac)));
        ASSERT_EQ(fuzz::AnswersFault(peer.Received(), iacs), "") << context;
    }
}

}  // namespace
