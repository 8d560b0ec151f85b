/*
 * Takes a network port's URL apart by looking at its text alone. ParsePortUrl picks the kind from
 * the scheme, splits the rest into host and port and puts each through its check. The first check
 * that fails gives nothing, so a caller gets a fully checked PortUrl or none.
 */
#include "platform/PortUrl.h"

namespace platform {
namespace {

constexpr std::string_view kRfc2217 = "rfc2217://";
constexpr std::string_view kRaw = "tcp://";

// At most five digits keep `value` below 100000, so it cannot overflow before the range check
// refuses "65536". With no leading zero allowed, a port has one spelling, and comparing two
// PortUrls as text is enough.
bool ValidPort(std::string_view digits) {
    if (digits.empty() || digits.size() > 5 || digits.front() == '0') return false;
    unsigned value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + unsigned(c - '0');
    }
    return value >= 1 && value <= 65535;
}

bool ValidHostName(std::string_view host) {
    if (host.empty() || host.size() > 253) return false;
    for (char c : host)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
              c == '_'))
            return false;
    return true;
}

// An address, with a zone ("%eth0") where a link-local one needs it.
bool ValidIpv6(std::string_view host) {
    // Without a '%', substr takes the whole text. "fe80::1%eth0" splits into "fe80::1" and "eth0";
    // a '%' with nothing after it fails, as ValidHostName refuses an empty text.
    const auto percent = host.find('%');
    const std::string_view address = host.substr(0, percent);
    if (address.empty() || address.size() > 45 || address.find(':') == std::string_view::npos) return false;
    for (char c : address)
        if (!((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || (c >= '0' && c <= '9') || c == ':' || c == '.'))
            return false;
    return percent == std::string_view::npos || ValidHostName(host.substr(percent + 1));
}

}  // namespace

bool LooksLikePortUrl(std::string_view text) { return text.starts_with(kRfc2217) || text.starts_with(kRaw); }

std::optional<PortUrl> ParsePortUrl(std::string_view text) {
    PortUrl url;
    std::string_view rest;
    if (text.starts_with(kRfc2217)) {
        url.kind = PortUrl::Kind::kRfc2217;
        rest = text.substr(kRfc2217.size());
    } else if (text.starts_with(kRaw)) {
        url.kind = PortUrl::Kind::kRaw;
        rest = text.substr(kRaw.size());
    } else {
        return std::nullopt;
    }
    // A trailing slash is what people paste; nothing else may follow.
    if (rest.ends_with('/')) rest.remove_suffix(1);
    std::string_view host, port;
    if (rest.starts_with('[')) {
        const auto close = rest.find(']');
        // The bound is tested before rest[close + 1] is read. In "[::1]:4000" `close` is 4, the
        // host "::1" and the port "4000".
        if (close == std::string_view::npos || close + 1 >= rest.size() || rest[close + 1] != ':') return std::nullopt;
        host = rest.substr(1, close - 1);
        port = rest.substr(close + 2);
        if (!ValidIpv6(host)) return std::nullopt;
    } else {
        // An IPv6 address without brackets, as "::1:4000", splits into "::1" and "4000" and is
        // then refused, since ValidHostName takes no colon.
        const auto colon = rest.rfind(':');
        if (colon == std::string_view::npos) return std::nullopt;
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
        if (!ValidHostName(host)) return std::nullopt;
    }
    if (!ValidPort(port)) return std::nullopt;
    url.host = std::string(host);
    url.port = std::string(port);
    return url;
}

std::string Endpoint(const PortUrl& url) {
    if (url.host.find(':') != std::string::npos) return "[" + url.host + "]:" + url.port;
    return url.host + ":" + url.port;
}

}  // namespace platform
