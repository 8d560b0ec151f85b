// orba-mkimage: writes a sample S-record image for the flash download.
#include <cstdio>
#include <fstream>
#include <iostream>

#include "cli/Refuse.h"
#include "tools/mkimage/MkImageOptions.h"

namespace {

// Replaces an existing file. Binary mode keeps the line ends exactly as generated, where a text
// stream on Windows would turn each LF into CR LF. The stream is closed before it is tested, so a
// failure while flushing the last bytes is reported too.
bool WriteFile(const std::string& path, const char* bytes, std::size_t size) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes, static_cast<std::streamsize>(size));
    file.close();
    if (!file) std::cerr << "orba-mkimage: cannot write " << path << "\n";
    return static_cast<bool>(file);
}

}  // namespace

// Exits with 2 for a bad command line, 1 when a file cannot be written and 0 otherwise.
int main(int argc, char** argv) {
    const auto parsed = tools::ParseMkImageOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (const auto* problem = std::get_if<std::string>(&parsed))
        return cli::Refuse("orba-mkimage", *problem, 2, std::cerr);
    const auto& options = std::get<tools::MkImageOptions>(parsed);
    if (options.help) {
        std::cout << tools::MkImageUsage();
        return 0;
    }
    if (options.version) {
        std::cout << "orba-mkimage " ORBA_VERSION "\n";
        return 0;
    }
    const tools::Image image = tools::GenerateImage(options.recipe);
    if (!WriteFile(options.out, image.text.data(), image.text.size())) return 1;
    // Written second, so a failure here leaves the finished S-record file in place.
    if (!options.dataOut.empty() &&
        !WriteFile(options.dataOut, reinterpret_cast<const char*>(image.data.data()), image.data.size()))
        return 1;
    std::cout << options.out << ": " << image.dataRecords << " S" << options.recipe.type << " records, "
              << image.data.size() << " data bytes\n";
    return 0;
}
