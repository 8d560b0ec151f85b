// The user's device map on Linux: the folder whose entry comN says which
// device COMn is. An entry is a symlink to the device (a USB adapter's
// /dev/serial/by-id link, the simulated board's pseudo-terminal) or a
// one-line text file naming a network port ("rfc2217://HOST:PORT" or
// "tcp://HOST:PORT"). Without an entry COMn is /dev/ttyS(n-1).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace platform {

// $XDG_CONFIG_HOME/orba-monitor/devices; XDG_CONFIG_HOME defaults to
// $HOME/.config.
std::filesystem::path DeviceMapDir();

// The map entry for COMn, whether or not it exists.
std::filesystem::path DeviceMapEntry(int n);

// The network port's URL a map entry (a one-line text file) names, if it
// is one.
std::optional<std::string> MapEntryUrl(const std::filesystem::path& entry);

// What COMn's entry stands for: the network port's URL a one-line file
// names, the entry itself otherwise (a link, or a file that is no port);
// nothing when there is no entry.
std::optional<std::filesystem::path> MapEntryTarget(int n);

// Makes COMn's entry stand for `target` at the next starts: a link to a
// device path, a file of one line for a network port's URL. The old entry
// is replaced in one step (a new one made under a temporary name, then
// renamed over it), so a start meanwhile finds the old or the new; what an
// old link pointed to is never written. False when it could not be made
// (the entry is a folder, the map cannot be written); the old entry stays.
bool WriteMapEntry(int n, const std::filesystem::path& target);

}  // namespace platform
