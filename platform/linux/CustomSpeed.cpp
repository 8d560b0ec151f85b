/*
 * Reads the tty's whole termios2 record, changes only its speed parts and writes it back, so other
 * settings stay.
 */
#include "platform/linux/CustomSpeed.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace platform {

bool SetCustomLineSpeed(int fd, std::uint32_t bitsPerSecond) {
    termios2 settings{};
    if (ioctl(fd, TCGETS2, &settings) != 0) return false;
    // Output speed from c_ospeed; input bits 0: the same as output.
    settings.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    // BOTHER makes the kernel take the rate from c_ospeed as a number: 14400 is stored as 14400.
    settings.c_cflag |= BOTHER;
    settings.c_ospeed = bitsPerSecond;
    settings.c_ispeed = bitsPerSecond;
    return ioctl(fd, TCSETS2, &settings) == 0;
}

std::optional<std::uint32_t> LineSpeed(int fd) {
    termios2 settings{};
    if (ioctl(fd, TCGETS2, &settings) != 0) return std::nullopt;
    return settings.c_ospeed;
}

}  // namespace platform
