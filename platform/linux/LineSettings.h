// Puts a device control block on a tty through termios: raw mode, speed,
// character format, flow control and the DTR and RTS lines.
#pragma once

#include <termios.h>

#include <optional>

#include "platform/PortTypes.h"

namespace platform {

// The termios that `dcb` asks for, starting from `current`: raw mode, reads
// that return at once, character format, flow control and, for the speeds
// termios has a constant for, the speed. Nothing if the block asks for
// something impossible (data bits outside 5..8, an unknown parity or
// stop-bit code, speed 0, XON equal to XOFF with XON/XOFF on).
std::optional<termios> LineTermios(const termios& current, const DeviceControlBlock& dcb);

// Raw mode at the present speed and character format, so that nothing is
// echoed or translated before the settings are applied; false if `fd` is no
// tty.
bool MakeRaw(int fd);

// Puts LineTermios and the speed on `fd` and raises or lowers DTR and RTS
// where the device has them (a pseudo-terminal has none). False if the block
// is impossible or the device does not keep what was asked (a
// pseudo-terminal keeps only 8 data bits without parity).
bool ApplyLineSettings(int fd, const DeviceControlBlock& dcb);

}  // namespace platform
