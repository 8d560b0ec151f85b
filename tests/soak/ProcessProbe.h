// This process as the kernel sees it: resident memory and open files.
#pragma once

#include <map>
#include <string>

namespace soak {

// VmRSS from /proc/self/status, in KiB; -1 if unreadable.
long long ResidentKiB();

// Threads, from /proc/self/task.
int Threads();

// The open file descriptors (those in /proc/self/fd, less the one used to
// list them), each with what it refers to; /dev/pts numbers are folded,
// since the port reopens on a new node after every unplug.
std::map<int, std::string> OpenFiles();

// What `now` holds and `before` does not, or differs, a line each.
std::string DescribeChange(const std::map<int, std::string>& before, const std::map<int, std::string>& now);

}  // namespace soak
