// Line speeds in plain bits per second through the kernel's termios2
// interface, for rates that termios has no constant for (14400, 56000).
// Kept in a file of its own: the kernel header it needs clashes with
// <termios.h>.
#pragma once

#include <cstdint>
#include <optional>

namespace platform {

// Sets both directions of the tty `fd` to `bitsPerSecond`; false if the
// kernel refuses.
bool SetCustomLineSpeed(int fd, std::uint32_t bitsPerSecond);

// The output speed of the tty `fd` as the kernel holds it, whichever way it
// was set.
std::optional<std::uint32_t> LineSpeed(int fd);

}  // namespace platform
