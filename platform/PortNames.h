// What a port's name stands for. The driver opens "\\.\COMn" (n = 1..256);
// each system says which device that is (Linux: the user's device map,
// Windows: the system's own port), and a program's --port may point COMn
// elsewhere for its run. The same calls on every system; the build picks
// the system's part (linux/PortNames.cpp or win32/PortNames.cpp).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

constexpr int kMaxComNumber = 256;

// n for a name "\\.\COMn" with n from 1 to 256 written without leading
// zeros; nothing for any other name.
std::optional<int> ComNumber(std::string_view name);

// The device a name opens: an override's (below) when one is set, else
// what this system makes of the name. Nothing for a name it cannot stand
// for.
std::optional<std::filesystem::path> ResolveDeviceName(std::string_view name);

// For this process only, COMn opens `device` (a program's --port); nothing
// for `device` ends the override. The map on disk, where there is one, is
// not touched, and the device is looked for again by that path after a loss.
void OverrideDevice(int n, const std::optional<std::filesystem::path>& device);

// The device a --port argument names, in this system's forms (kPortForms);
// nothing for an argument that names no port.
std::optional<std::filesystem::path> PortDevice(std::string_view port);

// The forms a --port argument takes on this system, for the user.
extern const char* const kPortForms;

// "'COM0' names no port (COM1 to COM256, ...)": why a --port was refused.
std::string NamesNoPort(std::string_view port);

// For the systems' parts: the override set for COMn, if any.
std::optional<std::filesystem::path> OverriddenDevice(int n);

}  // namespace platform
