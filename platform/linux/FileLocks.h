// The locks /proc/locks shows: a port opened with flock(2) by another
// program (as this tool and many serial programs hold theirs) is in use,
// and the list can tell so without opening it. No I/O here.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace platform {

struct FileLock {
    int pid = 0;
    unsigned deviceMajor = 0;  // of the file system holding the file
    unsigned deviceMinor = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileLock&) const = default;
};

// The locks held (not those waited for, "->" lines) in a /proc/locks text:
// "1: FLOCK  ADVISORY  WRITE 4242 00:05:87 0 EOF". Lines of another shape
// are passed over.
std::vector<FileLock> ParseProcLocks(std::string_view text);

}  // namespace platform
