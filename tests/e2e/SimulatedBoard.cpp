/*
 * Runs the board simulator as a child process, steers it by lines on its stdin, and reads its
 * results back from two files whose paths Start passes on the command line. Those files are final
 * only after Quit.
 */
#include "tests/e2e/SimulatedBoard.h"

#include <fstream>
#include <sstream>

namespace {

using namespace std::chrono_literals;
// Applies separately to the wait for the path line and the wait for exit.
constexpr auto kPatience = 20s;

}  // namespace

// A file that cannot be opened gives an empty text, just as an empty file does.
std::string ReadWholeFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

SimulatedBoard::SimulatedBoard(const std::filesystem::path& folder, const std::filesystem::path& configHome)
    : summary_(folder / "board-summary.txt"), flash_(folder / "board-flash.bin"), configHome_(configHome) {}

std::string SimulatedBoard::Start(const std::vector<std::string>& extraArgs) {
    // With --com and --print-path the path is printed once the map entry
    // exists, so the window finds COM1 as soon as the line is read.
    std::vector<std::string> args = {"--com", "1", "--print-path", "--config-home", configHome_.string(),
                                     "--summary", summary_.string(), "--flash-out", flash_.string(), "--quiet"};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    process_ = std::make_unique<tooltest::ChildProcess>(tooltest::ToolPath("orba-board-sim"), args);
    if (!process_->started()) return {};
    return process_->ReadLine(kPatience).value_or("");
}

bool SimulatedBoard::Reset() { return Command("reset"); }

// False before Start; callers leave out the newline, which is added here.
bool SimulatedBoard::Command(const std::string& line) { return process_ && process_->WriteStdin(line + "\n"); }

std::optional<int> SimulatedBoard::Quit() {
    if (!process_) return std::nullopt;
    process_->CloseStdin();
    return process_->Wait(kPatience);
}

std::map<std::string, std::string> SimulatedBoard::Summary() const {
    std::map<std::string, std::string> values;
    std::istringstream lines(ReadWholeFile(summary_));
    for (std::string line; std::getline(lines, line);) {
        // Splits at the first '=', so "resets=1" stores "1" under "resets"; lines without one are
        // skipped, and a repeated key keeps its last value.
        const auto eq = line.find('=');
        if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

std::string SimulatedBoard::FlashImage() const { return ReadWholeFile(flash_); }
