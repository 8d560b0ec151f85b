// The boards' ports of one orba-flash run: every --port, then the lines of
// --ports FILE (one port a line; blanks around it, blank lines and lines
// starting with '#' left out). Each is checked before any is opened: it
// names a port, and no port (by its name or by the device it stands for)
// is named twice.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace flash {

struct NamedPort {
    std::string port;
    std::string where;  // "--port", or "FILE:LINE" for the user
};

// The ports the text of a --ports file names, each with its line; or why
// the file is refused (it names none).
std::variant<std::vector<NamedPort>, std::string> ParsePortsText(std::string_view text, const std::string& file);

// The file read and parsed; or why it is refused (it cannot be read).
std::variant<std::vector<NamedPort>, std::string> ReadPortsFile(const std::string& file);

// Each port names a port on this system and no two name the same one: the
// ports in order; or what is wrong, with where it was named.
std::variant<std::vector<std::string>, std::string> CheckPorts(const std::vector<NamedPort>& ports);

}  // namespace flash
