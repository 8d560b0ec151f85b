// The modem line a board's reset is wired to, pulsed low to reset it, and
// its name as the user writes it ("dtr", "rts") on a command line or in a
// kept setting.
#pragma once

#include <optional>
#include <string_view>

namespace console {

enum class ResetLine { None, Dtr, Rts };

inline std::optional<ResetLine> ParseResetLine(std::string_view name) {
    if (name == "dtr") return ResetLine::Dtr;
    if (name == "rts") return ResetLine::Rts;
    return std::nullopt;
}

// "dtr", "rts"; empty for none.
inline std::string_view ResetLineName(ResetLine line) {
    return line == ResetLine::Dtr ? "dtr" : line == ResetLine::Rts ? "rts" : "";
}

}  // namespace console
