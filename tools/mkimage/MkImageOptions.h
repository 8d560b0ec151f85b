// Command line of orba-mkimage.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "tools/mkimage/ImageGenerator.h"

namespace tools {

struct MkImageOptions {
    ImageRecipe recipe;
    std::string out;       // the S-record file
    std::string dataOut;   // the raw data, when wanted
    bool help = false;
    bool version = false;
};

// The --help text, written from the same declarations as the parser's.
std::string MkImageUsage();

// The options, or a message saying what is wrong.
std::variant<MkImageOptions, std::string> ParseMkImageOptions(const std::vector<std::string>& args);

}  // namespace tools
