// A value a program cannot use, told in the program's own words. Thrown
// from a declared value's check or callback; CLI11 lets it through as it
// is, and Parse gives its text back whole.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

namespace cli {

class Refusal : public CLI::ParseError {
public:
    explicit Refusal(std::string message) : CLI::ParseError("Refusal", std::move(message), 2) {}
};

}  // namespace cli
