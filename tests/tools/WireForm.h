// What the download tool puts on the line for an image file: per line, the
// two tag characters, one byte per hex-digit pair, then 0x0D. Written here
// independently of the simulated board, which must understand it.
#pragma once

#include <string>
#include <string_view>

namespace tooltest {

inline int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return 0;
}

// One record's text (no line end) in wire form.
inline std::string WireRecord(std::string_view text) {
    std::string wire(text.substr(0, 2));
    for (std::size_t i = 2; i + 1 < text.size(); i += 2)
        wire.push_back(static_cast<char>(HexValue(text[i]) * 16 + HexValue(text[i + 1])));
    wire.push_back('\r');
    return wire;
}

// A whole image file in wire form; CR LF or LF line ends, blank lines skipped.
inline std::string WireImage(std::string_view file) {
    std::string wire;
    while (!file.empty()) {
        const auto end = file.find('\n');
        std::string_view line = file.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!line.empty()) wire += WireRecord(line);
        if (end == std::string_view::npos) break;
        file.remove_prefix(end + 1);
    }
    return wire;
}

}  // namespace tooltest
