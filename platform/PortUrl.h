// A serial port served over the network, as a farm's exporter (ser2net)
// serves it: "rfc2217://HOST:PORT" (telnet with the COM-PORT option) or
// "tcp://HOST:PORT" (the line's bytes as they are). HOST is a name, an IPv4
// address or an IPv6 address in brackets. No I/O.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

struct PortUrl {
    enum class Kind { kRfc2217, kRaw };
    Kind kind = Kind::kRaw;
    std::string host;  // without the brackets of an IPv6 address
    std::string port;  // 1..65535, as digits
    bool operator==(const PortUrl&) const = default;
};

// True when `text` starts like a network port ("rfc2217://" or "tcp://"),
// well formed or not: such a text is never a device path.
bool LooksLikePortUrl(std::string_view text);

// The URL's parts, or nothing when it is not one of the two forms.
std::optional<PortUrl> ParsePortUrl(std::string_view text);

// "host:port", with brackets around an IPv6 address, for the user.
std::string Endpoint(const PortUrl& url);

}  // namespace platform
