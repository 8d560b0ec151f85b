/*
 * Splits the capture into views of its lines and judges them in two passes: as a set, which gives
 * the captured, extra and missing counts, then position by position for order. The first problem
 * found keeps its text; later ones only change the counts or the order flag. The views point into
 * the caller's file and strings, so both must stay unchanged during the call, while the result
 * holds copies.
 */
#include "tests/soak/CaptureCheck.h"

#include <unordered_set>

namespace soak {

namespace {

// Lines ended by CR LF, and an unended tail as a line of its own.
std::vector<std::string_view> CrLfLines(std::string_view file) {
    std::vector<std::string_view> lines;
    while (!file.empty()) {
        const auto end = file.find("\r\n");
        if (end == std::string_view::npos) {
            lines.push_back(file);
            break;
        }
        lines.push_back(file.substr(0, end));
        file.remove_prefix(end + 2);
    }
    return lines;
}

}  // namespace

CaptureCheck CheckCapture(const std::vector<std::string>& expected, std::string_view file) {
    const std::vector<std::string_view> lines = CrLfLines(file);
    std::unordered_set<std::string_view> wanted(expected.begin(), expected.end());
    CaptureCheck check;
    // A tail without its CR LF is a torn line, whatever it says.
    const bool torn = !file.empty() && !file.ends_with("\r\n");
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        const bool tornTail = torn && i + 1 == lines.size();
        // Erasing makes each expected line claimable once: a second copy erases nothing and counts
        // as extra.
        if (!tornTail && wanted.erase(line) == 1) {
            ++check.captured;
        } else {
            ++check.extra;
            if (check.firstProblem.empty())
                check.firstProblem = (tornTail ? "unended last line \"" : "unexpected line \"") + std::string(line) + "\"";
        }
    }
    check.missing = expected.size() - check.captured;
    check.inOrder = !torn && lines.size() == expected.size();
    for (std::size_t i = 0; check.inOrder && i < lines.size(); ++i) {
        if (lines[i] == expected[i]) continue;
        check.inOrder = false;
        if (check.firstProblem.empty())
            check.firstProblem = "line " + std::to_string(i + 1) + " is \"" + std::string(lines[i]) + "\", expected \"" +
                                 expected[i] + "\"";
    }
    // Still no text here means lines were lost with nothing else wrong. Walking `expected`, not
    // the set, names the earliest one.
    if (check.firstProblem.empty() && check.missing > 0)
        for (const auto& line : expected)
            if (wanted.contains(line)) {
                check.firstProblem = "missing line \"" + line + "\"";
                break;
            }
    return check;
}

}  // namespace soak
