/*
 * Reads a list of ports from a file, then checks a whole list for unusable names and for two names
 * of one device. Each name carries where it was written: "--port", or file:line for one from a
 * file, and the messages are worded by that tag. Each step returns its result or a sentence for
 * the user, and stops at the first problem.
 */
#include "flash/PortsFile.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>

#include "platform/PortNames.h"

namespace flash {
namespace {

std::string_view Trimmed(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace

// Skipped lines still count, so the number is the one an editor shows: "# rig", an empty line and
// "COM3" in p.txt give COM3 at p.txt:3. A # after a name stays part of the name.
std::variant<std::vector<NamedPort>, std::string> ParsePortsText(std::string_view text, const std::string& file) {
    std::vector<NamedPort> ports;
    int number = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = Trimmed(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        ++number;
        if (line.empty() || line.front() == '#') continue;
        ports.push_back({std::string(line), file + ":" + std::to_string(number)});
    }
    if (ports.empty()) return file + ": names no port";
    return ports;
}

std::variant<std::vector<NamedPort>, std::string> ReadPortsFile(const std::string& file) {
    // Taken as UTF-8: from a plain std::string, Windows would read the name in its own code page.
    const std::filesystem::path path(std::u8string(reinterpret_cast<const char8_t*>(file.data()), file.size()));
    std::error_code ec;
    // A FIFO or a device would block or never end: only a file is read.
    if (std::filesystem::is_directory(path, ec)) return file + ": cannot be read (it is a folder)";
    if (!std::filesystem::is_regular_file(path, ec))
        return file + ": cannot be read (" + (ec ? ec.message() : std::string("not a file")) + ")";
    std::ifstream in(path, std::ios::binary);
    const int openError = errno;
    if (!in) return file + ": cannot be read (" + std::strerror(openError) + ")";
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return file + ": cannot be read";
    return ParsePortsText(text, file);
}

std::variant<std::vector<std::string>, std::string> CheckPorts(const std::vector<NamedPort>& ports) {
    std::vector<std::string> checked;
    std::map<std::string, const NamedPort*> byDevice;
    for (const NamedPort& named : ports) {
        const std::optional<std::filesystem::path> device = platform::PortDevice(named.port);
        const std::string at = named.where == "--port" ? std::string() : named.where + ": ";
        if (named.port == "auto") return at + "--port auto names one port, not one of several";
        if (!device) return at + platform::NamesNoPort(named.port);
        // A COMn and the device its map entry leads to are one port.
        std::string key = device->string();
        // A URL is compared as written. A path is resolved through its links, so two links to one
        // device get one key; if that fails, the unresolved path is the key.
        if (key.find("://") == std::string::npos) {
            std::error_code ec;
            const std::filesystem::path resolved = std::filesystem::weakly_canonical(*device, ec);
            if (!ec) key = resolved.string();
        }
        // emplace keeps the earlier entry on a duplicate, so `seen` leads to the first name for
        // the message.
        const auto [seen, fresh] = byDevice.emplace(key, &named);
        if (!fresh) {
            const NamedPort& first = *seen->second;
            return at + named.port + " is named twice (also " +
                   (first.where == "--port" ? std::string("by --port") : "at " + first.where) +
                   (first.port == named.port ? std::string() : ", as " + first.port) + ")";
        }
        checked.push_back(named.port);
    }
    return checked;
}

}  // namespace flash
