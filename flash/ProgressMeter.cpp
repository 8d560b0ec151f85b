/*
 * Turns byte counts and the caller's clock readings into progress text. Start resets the transfer
 * and goes through Update, which decides whether anything is due; Finish gives the last text and
 * ends the transfer. Before Start and after Finish, Update and Finish return nothing.
 */
#include "flash/ProgressMeter.h"

#include <cstdio>

namespace flash {
namespace {

constexpr char kPrefix[] = "orba-flash: ";
constexpr char kClearToEnd[] = "\x1b[K";

int Percent(std::uint64_t sent, std::uint64_t total) {
    // An empty image counts as done, which also avoids a division by zero. Otherwise the result is
    // rounded down: 12345 of 29388 gives 42.
    if (total == 0) return 100;
    return static_cast<int>(sent * 100 / total);
}

}  // namespace

std::string ProgressMeter::Describe(std::uint64_t sent, std::uint64_t total, std::uint64_t elapsedMs) {
    char text[160];
    const double seconds = static_cast<double>(elapsedMs) / 1000.0;
    const double speed = seconds > 0 ? static_cast<double>(sent) / seconds : 0.0;
    int written = std::snprintf(text, sizeof text, "%3d%%  %llu/%llu bytes", Percent(sent, total),
                                static_cast<unsigned long long>(sent), static_cast<unsigned long long>(total));
    if (speed > 0) {
        // 12345 of 29388 bytes in 2000 ms is 6172.5 bytes/s; the 17043 left take 2.76 s, cut to 2
        // and shown as 0:02.
        const unsigned long long left = static_cast<unsigned long long>(static_cast<double>(total - sent) / speed);
        std::snprintf(text + written, sizeof text - static_cast<std::size_t>(written),
                      "  %.1f KiB/s  %llu:%02llu left", speed / 1024.0, left / 60, left % 60);
    }
    return text;
}

std::string ProgressMeter::Start(std::uint64_t total, std::uint64_t nowMs) {
    total_ = total;
    startMs_ = nowMs;
    lastDrawMs_ = nowMs;
    lastTenth_ = -1;
    active_ = true;
    return Update(0, nowMs);
}

std::string ProgressMeter::Update(std::uint64_t sent, std::uint64_t nowMs) {
    if (!active_) return {};
    if (mode_ == Mode::Plain) {
        const int tenth = Percent(sent, total_) / 10;
        // A jump from 19% to 35% writes one line, for tenth 3.
        if (tenth == lastTenth_) return {};
        lastTenth_ = tenth;
        return kPrefix + Describe(sent, total_, nowMs - startMs_) + "\n";
    }
    if (shown_ && nowMs - lastDrawMs_ < kRedrawMs && sent != total_) return {};
    return Draw(sent, nowMs);
}

std::string ProgressMeter::Draw(std::uint64_t sent, std::uint64_t nowMs) {
    lastDrawMs_ = nowMs;
    shown_ = true;
    return std::string("\r") + kPrefix + Describe(sent, total_, nowMs - startMs_) + kClearToEnd;
}

std::string ProgressMeter::Finish(std::uint64_t sent, std::uint64_t nowMs) {
    if (!active_) return {};
    // This comes before active_ is cleared, as Update returns nothing without it. A plain log gets
    // no second line for a tenth already written.
    std::string text = mode_ == Mode::Terminal ? Draw(sent, nowMs) + "\n" : Update(sent, nowMs);
    active_ = false;
    shown_ = false;
    return text;
}

std::string ProgressMeter::Clear() {
    if (mode_ != Mode::Terminal || !shown_) return {};
    shown_ = false;
    return std::string("\r") + kClearToEnd;
}

}  // namespace flash
