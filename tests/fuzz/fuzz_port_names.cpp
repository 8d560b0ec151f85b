// Seeded random harness for the names of network ports: the URL parser on
// any string (what it accepts is exactly the written form of its parts, and
// the well-formed forms are all accepted), and the device map's one-line URL
// files of any content (a name stands for a URL only when the file's first
// line is one).
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/PortNames.h"
#include "platform/linux/DeviceMap.h"
#include "platform/PortUrl.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

using namespace platform;
using fuzz::Escaped;
using fuzz::Rng;
namespace fs = std::filesystem;

std::string Where(std::size_t iteration) {
    return "iteration " + std::to_string(iteration) + " (ORBA_FUZZ_SEED=" + std::to_string(fuzz::BaseSeed()) + ")";
}

std::string Prefix(PortUrl::Kind kind) { return kind == PortUrl::Kind::kRfc2217 ? "rfc2217://" : "tcp://"; }

// The URL as written from its parts.
std::string Written(const PortUrl& url) { return Prefix(url.kind) + Endpoint(url); }

// ---- Well-formed parts ---------------------------------------------------------

std::string HostName(Rng& rng) {
    static const char kLabel[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-";
    std::string host;
    const std::size_t labels = rng.OneIn(8) ? rng.Between(20, 60) : rng.Between(1, 4);
    for (std::size_t l = 0; l < labels; ++l) {
        if (l) host.push_back('.');
        for (std::size_t n = rng.Between(1, rng.OneIn(10) ? 63 : 10); n > 0; --n)
            host.push_back(kLabel[rng.Below(sizeof kLabel - 1)]);
    }
    return host.substr(0, 253);
}

std::string Ipv4(Rng& rng) {
    return std::to_string(rng.Below(256)) + "." + std::to_string(rng.Below(256)) + "." + std::to_string(rng.Below(256)) +
           "." + std::to_string(rng.Below(256));
}

std::string Ipv6(Rng& rng) {
    static const std::vector<std::string> forms = {"::1", "::", "2001:db8::7", "fe80::1%eth0", "::ffff:192.0.2.1",
                                                   "2001:DB8:0:0:8:800:200C:417A", "fe80::abcd%enp3s0"};
    if (rng.OneIn(2)) return rng.Pick(forms);
    static const char kHex[] = "0123456789abcdefABCDEF";
    std::string address;
    for (std::size_t group = 0; group < 8; ++group) {
        if (group) address.push_back(':');
        for (std::size_t n = rng.Between(1, 4); n > 0; --n) address.push_back(kHex[rng.Below(sizeof kHex - 1)]);
    }
    return address;
}

PortUrl WellFormed(Rng& rng) {
    PortUrl url;
    url.kind = rng.OneIn(2) ? PortUrl::Kind::kRfc2217 : PortUrl::Kind::kRaw;
    switch (rng.Below(3)) {
    case 0: url.host = HostName(rng); break;
    case 1: url.host = Ipv4(rng); break;
    default: url.host = Ipv6(rng); break;
    }
    url.port = std::to_string(rng.Between(1, rng.OneIn(2) ? 65535 : 9999));
    return url;
}

// ---- Any string ------------------------------------------------------------------

std::string AnyText(Rng& rng) {
    static const std::vector<std::string> prefixes = {"rfc2217://", "tcp://", "RFC2217://", "TCP://", "tcp:/",
                                                      "tcp:", "udp://", "telnet://", "", " tcp://", "rfc2217:///"};
    static const std::vector<std::string> hosts = {"", "[", "]", "[]", "[::1", "::1]", "a b", "h\tost", "host@",
                                                   "ho/st", std::string(254, 'a'), std::string(253, 'a'),
                                                   "[fe80::1%]", "[fe80::1%eth 0]", "[1.2.3.4]", "[::g]",
                                                   "\xc3\xa9t\xc3\xa9", std::string("a\0b", 3), "%", "[::1]]"};
    static const std::vector<std::string> ports = {"", "0", "1", "65535", "65536", "99999", "007", "-1", "1a",
                                                   "+1", " 1", "1 ", "123456", "4294967297", "7002:"};
    static const std::vector<std::string> tails = {"", "/", "//", "/x", "?", "#", "\n", "\r", " ", std::string(1, '\0')};
    std::string text;
    switch (rng.Below(4)) {
    case 0:
        for (std::size_t n = rng.Below(60); n > 0; --n) text.push_back(rng.Byte());
        if (rng.OneIn(2)) text = rng.Pick(prefixes) + text;
        return text;
    case 1: {
        // A well-formed URL, damaged.
        text = Written(WellFormed(rng)) + (rng.OneIn(4) ? "/" : "");
        for (std::size_t n = rng.Between(1, 3); n > 0; --n) {
            const std::size_t at = rng.Below(text.size() + 1);
            switch (rng.Below(4)) {
            case 0: text.insert(at, 1, rng.Byte()); break;
            case 1: if (at < text.size()) text.erase(at, 1); break;
            case 2: if (at < text.size()) text[at] = static_cast<char>(rng.Between(0x20, 0x7e)); break;
            default: text.insert(at, rng.Pick(std::vector<std::string>{":", "[", "]", "/", "%", ".", "0"})); break;
            }
        }
        return text;
    }
    default: {
        // Pieces of URLs, right and wrong.
        const PortUrl url = WellFormed(rng);
        text = rng.Pick(prefixes);
        const std::size_t host = rng.Below(4);
        if (host == 0) text += rng.Pick(hosts);
        else if (url.host.find(':') != std::string::npos && !rng.OneIn(5)) text += "[" + url.host + "]";
        else text += url.host;
        if (!rng.OneIn(8)) text += ":";
        text += rng.OneIn(2) ? rng.Pick(ports) : url.port;
        text += rng.Pick(tails);
        return text;
    }
    }
}

TEST(PortNamesFuzz, TheUrlParserAcceptsExactlyTheWrittenFormsOfItsParts) {
    const std::size_t iterations = fuzz::Iterations(10000);
    std::size_t accepted = 0;
    for (std::size_t i = 0; i < iterations; ++i) {
        Rng rng = fuzz::IterationRng(51, i);
        // Every well-formed URL is taken, as its parts.
        const PortUrl url = WellFormed(rng);
        const std::string written = Written(url) + (rng.OneIn(4) ? "/" : "");
        ASSERT_EQ(ParsePortUrl(written), url) << Where(i) << ": " << Escaped(written);
        ASSERT_TRUE(LooksLikePortUrl(written));

        // Any string: taken only as the written form of what it gave.
        const std::string text = AnyText(rng);
        const bool looks = LooksLikePortUrl(text);
        ASSERT_EQ(looks, text.starts_with("rfc2217://") || text.starts_with("tcp://")) << Where(i) << ": " << Escaped(text);
        const std::optional<PortUrl> parsed = ParsePortUrl(text);
        if (!parsed) continue;
        ++accepted;
        const std::string context = Where(i) + ": " + Escaped(text);
        ASSERT_TRUE(looks) << context;
        ASSERT_EQ(Prefix(parsed->kind), text.substr(0, Prefix(parsed->kind).size())) << context;
        ASSERT_TRUE(text == Written(*parsed) || text == Written(*parsed) + "/") << context << " gave " << Written(*parsed);
        ASSERT_EQ(ParsePortUrl(Written(*parsed)), parsed) << context;
        // The port is a number in range, written without leading zeros.
        const unsigned long number = std::stoul(parsed->port);
        ASSERT_TRUE(number >= 1 && number <= 65535 && std::to_string(number) == parsed->port) << context;
        // The host is something a resolver may be given: no brackets,
        // separators, blanks or control characters.
        ASSERT_FALSE(parsed->host.empty()) << context;
        for (const char c : parsed->host)
            ASSERT_TRUE(static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x7F &&
                        std::string_view("[]/@?#").find(c) == std::string_view::npos)
                << context;
    }
    EXPECT_GT(accepted, iterations / 40);
}

// ---- The device map's one-line URL files -------------------------------------------

// The map under a folder of the test's own (XDG_CONFIG_HOME), put back after.
class TemporaryConfigHome {
public:
    TemporaryConfigHome() {
        if (const char* old = std::getenv("XDG_CONFIG_HOME")) old_ = old;
        char pattern[] = "/tmp/orba-fuzz-names-XXXXXX";
        if (const char* made = mkdtemp(pattern)) root_ = made;
        setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
        fs::create_directories(root_ / "orba-monitor" / "devices");
    }
    ~TemporaryConfigHome() {
        if (old_) setenv("XDG_CONFIG_HOME", old_->c_str(), 1);
        else unsetenv("XDG_CONFIG_HOME");
        std::error_code ec;
        if (!root_.empty()) fs::remove_all(root_, ec);
    }
    bool Ready() const { return !root_.empty() && fs::is_directory(root_ / "orba-monitor" / "devices"); }

private:
    fs::path root_;
    std::optional<std::string> old_;
};

std::string Blanks(Rng& rng) {
    std::string out;
    for (std::size_t n = rng.Below(4); n > 0; --n) out.push_back(rng.OneIn(2) ? ' ' : '\t');
    return out;
}

// A map entry's content: a URL line with blanks and line ends around it, a
// URL line damaged (zero bytes, carriage returns inside, cut), lines too long
// to be one, a URL only on a later line, and random bytes.
std::string EntryContent(Rng& rng) {
    static const std::vector<std::string> ends = {"\n", "\r\n", "", "\r", "\r\r\n", "\n\n"};
    std::string line;
    switch (rng.Below(7)) {
    case 0: line = Written(WellFormed(rng)); break;
    case 1: line = AnyText(rng); break;
    case 2: {
        line = Written(WellFormed(rng));
        const std::size_t at = rng.Below(line.size() + 1);
        line.insert(at, rng.OneIn(2) ? std::string(1, '\0') : std::string(rng.OneIn(2) ? "\r" : " "));
        break;
    }
    case 3: {
        // Around the length a line may have.
        PortUrl url{PortUrl::Kind::kRaw, std::string(rng.Between(260, 300), 'h'), "7002"};
        line = Written(url);
        break;
    }
    case 4: line = "/dev/ttyUSB" + std::to_string(rng.Below(4)); break;
    case 5: line = ""; break;
    default:
        for (std::size_t n = rng.Below(rng.OneIn(10) ? 100'000 : 400); n > 0; --n) line.push_back(rng.Byte());
        break;
    }
    std::string content = Blanks(rng) + line + Blanks(rng) + rng.Pick(ends);
    if (rng.OneIn(3)) content += Written(WellFormed(rng)) + "\n";
    return content;
}

TEST(PortNamesFuzz, AMapEntryNamesAUrlOnlyWhenItsFirstLineIsOne) {
    TemporaryConfigHome home;
    ASSERT_TRUE(home.Ready());
    const std::size_t iterations = fuzz::Iterations(1000);
    std::size_t urls = 0;
    for (std::size_t i = 0; i < iterations; ++i) {
        Rng rng = fuzz::IterationRng(52, i);
        const int n = static_cast<int>(rng.Between(1, kMaxComNumber));
        const fs::path entry = DeviceMapEntry(n);
        const std::string content = EntryContent(rng);
        {
            std::ofstream file(entry, std::ios::binary | std::ios::trunc);
            file.write(content.data(), static_cast<std::streamsize>(content.size()));
        }
        const std::optional<fs::path> resolved = ResolveDeviceName("\\\\.\\COM" + std::to_string(n));
        fs::remove(entry);
        const std::string context = Where(i) + ": COM" + std::to_string(n) + " holding " + Escaped(content, 400);
        ASSERT_TRUE(resolved) << context;

        // The first line with blanks around it (and its carriage return) left out.
        const std::string first = content.substr(0, content.find('\n'));
        const auto from = first.find_first_not_of(" \t");
        const auto to = first.find_last_not_of(" \t\r");
        const std::string trimmed =
            from == std::string::npos || to == std::string::npos || to < from ? "" : first.substr(from, to - from + 1);

        if (resolved->string() == entry.string()) {
            // A plain file: its first line named no network port it could take.
            ASSERT_FALSE(ParsePortUrl(trimmed) && first.size() <= 256) << context;
            continue;
        }
        ++urls;
        const std::string url = resolved->string();
        ASSERT_TRUE(LooksLikePortUrl(url)) << context << " resolved to " << Escaped(url);
        // Exactly the first line's text, less the blanks around it.
        ASSERT_EQ(url, trimmed) << context;
    }
    EXPECT_GT(urls, iterations / 5);
}

}  // namespace
