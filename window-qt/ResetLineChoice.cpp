#include "window-qt/ResetLineChoice.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "platform/linux/DeviceMap.h"

namespace window_qt {
namespace {

std::filesystem::path ChoiceFile() { return platform::DeviceMapDir().parent_path() / "reset-line"; }

}  // namespace

console::ResetLine RememberedResetLine() {
    std::ifstream in(ChoiceFile());
    std::string name;
    if (!std::getline(in, name)) return console::ResetLine::None;
    return console::ParseResetLine(name).value_or(console::ResetLine::None);
}

// Written whole under another name, then renamed over the old one: a start
// meanwhile reads the old choice or the new.
bool RememberResetLine(console::ResetLine line) {
    const std::filesystem::path file = ChoiceFile();
    std::error_code error;
    std::filesystem::create_directories(file.parent_path(), error);
    const std::filesystem::path temporary = file.string() + ".new";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << console::ResetLineName(line) << '\n';
        if (!out.flush()) return false;
    }
    std::filesystem::rename(temporary, file, error);
    if (error) std::filesystem::remove(temporary, error);
    return !error;
}

}  // namespace window_qt
