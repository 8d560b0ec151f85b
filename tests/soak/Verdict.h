// The soak's minute-by-minute table and its verdict: the tool's memory and
// open files flat after the warm-up, nothing lost, every download verified.
#pragma once

#include <string>
#include <vector>

namespace soak {

// What the run has done so far.
struct Tally {
    int downloadsOk = 0;
    int downloadsFailed = 0;
    long long linesFlooded = 0;
    long long linesCaptured = 0;
    int unplugs = 0;  // pulled and back, the port working again
    int resets = 0;
    int otherFailures = 0;  // phases that went wrong in any other way
};

struct Sample {
    double minutes = 0;  // since the start
    long long rssKiB = 0;
    int fds = 0;
    int threads = 0;
    Tally tally;
};

struct Limits {
    // Samples before this are warm-up (caches, fonts, the first dialog).
    double warmUpMinutes = 2;
    // Allocator noise: how far the RSS may end above the warmed-up value.
    long long rssSlackKiB = 4 * 1024;
};

// The sample the end is compared with: the first at or after the warm-up,
// or, in a run shorter than that, the first after the start.
const Sample* WarmedUp(const std::vector<Sample>& samples, const Limits& limits);

// The problems found, empty when the run was clean: open files and threads
// at the end no more than at the start and as many as after the warm-up. `samples` starts with
// the one taken at the start and ends with the one taken at the end.
std::vector<std::string> Judge(const std::vector<Sample>& samples, const Limits& limits);

std::string FormatTable(const std::vector<Sample>& samples);

}  // namespace soak
