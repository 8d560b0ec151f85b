// Which device a serial device name opens on Windows. "\\.\COMn" is that
// port itself, unless this process was told to take another device for it
// (a program's --port): no device map, the system names its ports.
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

// The name CreateFile gives the system for `name`: an override's device, or
// the name itself.
std::string ResolveDeviceName(std::string_view name);

// For this process only, COMn opens `device` ("\\.\COM7"); nothing ends the
// override. The same call as on Linux, so a program's --port reads alike.
void OverrideDevice(int n, const std::optional<std::filesystem::path>& device);

// The device a --port argument names: "COMn" or "\\.\COMn" (n from 1 to
// 256) is "\\.\COMn"; "\\.\NAME" is that device (a virtual port's own
// name). Nothing for anything else.
std::optional<std::filesystem::path> PortDevice(std::string_view port);

}  // namespace platform
