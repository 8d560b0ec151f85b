// What the capture file "ghc" holds against the lines the board was told to
// print: each line once, in order, each ended by CR LF.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace soak {

struct CaptureCheck {
    std::size_t captured = 0;  // expected lines found in the file
    std::size_t missing = 0;   // expected lines not in the file
    std::size_t extra = 0;     // lines in the file nobody expected (or duplicates)
    bool inOrder = false;      // the file is exactly the expected lines
    std::string firstProblem;  // a readable example when not inOrder

    bool whole() const { return inOrder && missing == 0 && extra == 0; }
};

// `expected` holds distinct lines.
CaptureCheck CheckCapture(const std::vector<std::string>& expected, std::string_view file);

}  // namespace soak
