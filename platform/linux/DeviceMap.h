// Which file a serial device name stands for. "\\.\COMn" (n = 1..256) is the
// symlink comN in the user's device-map folder when that link exists, and
// /dev/ttyS(n-1) otherwise. Users point COMn at a USB adapter this way; the
// simulated board and the tests point it at a pseudo-terminal. An entry may
// instead be a one-line text file naming a network port
// ("rfc2217://HOST:PORT" or "tcp://HOST:PORT"): the name then stands for
// that URL, as a path.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace platform {

constexpr int kMaxComNumber = 256;

// $XDG_CONFIG_HOME/orba-monitor/devices; XDG_CONFIG_HOME defaults to
// $HOME/.config.
std::filesystem::path DeviceMapDir();

// The map entry for COMn, whether or not it exists.
std::filesystem::path DeviceMapEntry(int n);

// n for a name "\\.\COMn" with n from 1 to 256 written without leading
// zeros; nothing for any other name.
std::optional<int> ComNumber(std::string_view name);

// The file that a device name opens. A map entry wins even when its target
// is missing, so a dangling link makes COMn unavailable instead of falling
// back to /dev/ttyS(n-1). Nothing for a name of the wrong shape.
// An override (below) wins over both.
std::optional<std::filesystem::path> ResolveDeviceName(std::string_view name);

// For this process only, COMn opens `device` (a program's --port): the map
// on disk is not touched, and the device is looked for again by that path
// after a loss. Nothing for `device` ends the override.
void OverrideDevice(int n, const std::optional<std::filesystem::path>& device);

// The device a --port argument names: "COMn" what COMn names now (its map
// entry, or /dev/ttyS(n-1)), a network port's URL as it is, anything else a
// device path, made absolute. Nothing for an empty argument, a COM number out
// of range or a malformed URL.
std::optional<std::filesystem::path> PortDevice(std::string_view port);

}  // namespace platform
