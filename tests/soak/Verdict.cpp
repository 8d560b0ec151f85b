/*
 * Turns the samples of a run into a list of problems and a Markdown table. Judge holds the last
 * sample against two others, the first one and the one WarmedUp picks, and takes the counters from
 * the last alone. FormatTable prints the samples without judging them.
 */
#include "tests/soak/Verdict.h"

#include <cstdio>

namespace soak {

// The search skips the start sample. With a 2-minute warm-up, samples at 0, 1.1 and 2.3 minutes
// give the third, while 0 and 1.1 alone give the second. The pointer leads into `samples` and
// lasts only while that vector is unchanged.
const Sample* WarmedUp(const std::vector<Sample>& samples, const Limits& limits) {
    if (samples.size() < 2) return nullptr;
    for (std::size_t i = 1; i < samples.size(); ++i)
        if (samples[i].minutes >= limits.warmUpMinutes) return &samples[i];
    return &samples[1];
}

std::vector<std::string> Judge(const std::vector<Sample>& samples, const Limits& limits) {
    std::vector<std::string> problems;
    if (samples.size() < 2) return {"fewer than two samples: nothing to compare"};
    const Sample& first = samples.front();
    const Sample& last = samples.back();
    // WarmedUp returns null only for fewer than two samples, which the check above has ruled out.
    const Sample& warm = *WarmedUp(samples, limits);
    const Tally& tally = last.tally;

    // Negative when memory shrank, which passes. With 4096 KiB allowed, 50000 to 54096 passes and
    // 54097 is a problem.
    const long long growth = last.rssKiB - warm.rssKiB;
    if (growth > limits.rssSlackKiB)
        problems.push_back("RSS grew by " + std::to_string(growth) + " KiB after the warm-up (at " +
                           std::to_string(warm.rssKiB) + " KiB), more than the " +
                           std::to_string(limits.rssSlackKiB) + " KiB allowed");
    // Some of what Qt opens at the start it lets go of later (idle
    // helpers); after the warm-up the count must hold still.
    if (last.fds > first.fds || last.fds != warm.fds)
        problems.push_back(std::to_string(last.fds) + " open file descriptors at the end, " +
                           std::to_string(first.fds) + " at the start, " + std::to_string(warm.fds) +
                           " after the warm-up");
    if (last.threads > first.threads || last.threads != warm.threads)
        problems.push_back(std::to_string(last.threads) + " threads at the end, " + std::to_string(first.threads) +
                           " at the start, " + std::to_string(warm.threads) + " after the warm-up");
    if (tally.downloadsFailed > 0)
        problems.push_back(std::to_string(tally.downloadsFailed) + " download(s) failed or not verified");
    // This and the check for flooded lines below keep a run that did no work from passing.
    if (tally.downloadsOk == 0) problems.push_back("no download was verified");
    if (tally.linesCaptured != tally.linesFlooded)
        problems.push_back(std::to_string(tally.linesFlooded - tally.linesCaptured) + " of " +
                           std::to_string(tally.linesFlooded) + " flooded lines not captured whole and in order");
    if (tally.linesFlooded == 0) problems.push_back("no lines were flooded");
    if (tally.otherFailures > 0) problems.push_back(std::to_string(tally.otherFailures) + " other phase(s) failed");
    return problems;
}

std::string FormatTable(const std::vector<Sample>& samples) {
    std::string table =
        "| minute | RSS KiB | fds | threads | downloads ok | downloads failed | lines flooded | lines captured | unplugs | "
        "resets |\n|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n";
    for (const Sample& s : samples) {
        char row[256];
        // The values follow the header's columns by position, so a new column has to be added in
        // both places.
        std::snprintf(row, sizeof row, "| %.1f | %lld | %d | %d | %d | %d | %lld | %lld | %d | %d |\n", s.minutes,
                      s.rssKiB, s.fds, s.threads, s.tally.downloadsOk, s.tally.downloadsFailed, s.tally.linesFlooded, s.tally.linesCaptured,
                      s.tally.unplugs, s.tally.resets);
        table += row;
    }
    return table;
}

}  // namespace soak
