/*
 * Formats a board line's bytes as hex and times as bracketed stamps. Both stamps go through one
 * clock layout, so their fields have the same widths below 100 hours.
 */
#include "terminal/BoardText.h"

namespace terminal {
namespace {

// Keeps only the last two decimal digits, so 123 would come out as 23; callers pass values below
// 100.
void AppendTwoDigits(std::string& out, long long value) {
    out.push_back(static_cast<char>('0' + value / 10 % 10));
    out.push_back(static_cast<char>('0' + value % 10));
}

void AppendClock(std::string& out, long long hours, int minutes, int seconds, int millis) {
    const std::string h = std::to_string(hours);
    if (h.size() < 2) out.push_back('0');
    out += h;
    out.push_back(':');
    AppendTwoDigits(out, minutes);
    out.push_back(':');
    AppendTwoDigits(out, seconds);
    out.push_back('.');
    out.push_back(static_cast<char>('0' + millis / 100 % 10));
    AppendTwoDigits(out, millis % 100);
}

}  // namespace

std::string HexText(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 3);
    for (const char c : bytes) {
        // Plain char may be signed; without the cast a byte such as 0xff could index kDigits with
        // a negative number.
        const auto byte = static_cast<unsigned char>(c);
        if (!out.empty()) out.push_back(' ');
        out.push_back(kDigits[byte >> 4]);
        out.push_back(kDigits[byte & 0xF]);
    }
    return out;
}

std::string WallStamp(const ClockTime& time) {
    std::string out = "[";
    AppendClock(out, time.hours, time.minutes, time.seconds, time.millis);
    out += "] ";
    return out;
}

std::string DeltaStamp(std::uint64_t millis) {
    // For 3725042 ms this is 3725, split into 1 hour, 2 minutes and 5 seconds: "[+01:02:05.042] ".
    const std::uint64_t seconds = millis / 1000;
    std::string out = "[+";
    AppendClock(out, static_cast<long long>(seconds / 3600), static_cast<int>(seconds / 60 % 60),
                static_cast<int>(seconds % 60), static_cast<int>(millis % 1000));
    out += "] ";
    return out;
}

}  // namespace terminal
