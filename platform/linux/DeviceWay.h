// The way a device name leads to its device node: the symlinks followed, in
// order (the device map's entry, then any link it points through). After a
// loss it tells a pseudo-terminal set up for the tool from one that only
// happens to have the lost one's number: a board or a bridge that makes a
// pseudo-terminal for the tool makes the link to it too. No I/O.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// One symlink as lstat and readlink see it. A link made again, even with
// the same target, has a new change time and usually a new inode.
struct LinkIdentity {
    std::uint64_t device = 0;  // the file system it is on
    std::uint64_t inode = 0;
    std::string target;
    std::int64_t changedSec = 0;
    std::int64_t changedNsec = 0;
    bool operator==(const LinkIdentity&) const = default;
};

// The links from the name to the node, in the order followed; empty when
// the name is the node itself.
using DeviceWay = std::vector<LinkIdentity>;

// Whether the device found under a lost device's name may be taken again.
// Anything but a pseudo-terminal is taken: a USB adapter or a UART coming
// back under its name is the device the user named. A pseudo-terminal's
// number is handed to the next terminal that opens (a shell's tab, an ssh
// login), so one is taken only when the way to it was made since the last
// open: a link along it created or re-pointed.
bool MayRetake(bool pseudoTerminal, const DeviceWay& atLastOpen, const DeviceWay& now);

// Why a pseudo-terminal under the lost one's number is refused, for the
// user (after the device's path).
extern const char* const kReusedNumberText;

}  // namespace platform
