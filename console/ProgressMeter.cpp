/*
 * Turns byte counts and the caller's millisecond times into progress text; it reads no clock and
 * writes nothing itself. Begin resets the state for a transfer, Due decides whether a new text is
 * owed, and Update dresses that text as a log line or a rewritten terminal line. Finish closes the
 * transfer, after which Due gives nothing until the next Begin.
 */
#include "console/ProgressMeter.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "console/TerminalControls.h"

namespace console {
namespace {

constexpr std::size_t kBarWidth = 20;

// Rounds down, so 999 of 1000 bytes is still 99; an empty transfer counts as complete.
int Percent(std::uint64_t sent, std::uint64_t total) {
    if (total == 0) return 100;
    return static_cast<int>(std::min<std::uint64_t>(sent * 100 / total, 100));
}

std::string Bar(std::uint64_t sent, std::uint64_t total) {
    const std::size_t filled =
        total == 0 ? kBarWidth : std::min<std::size_t>(static_cast<std::size_t>(sent * kBarWidth / total), kBarWidth);
    std::string bar = "[";
    bar.append(filled, '#').append(kBarWidth - filled, '-').append("] ");
    return bar;
}

}  // namespace

ProgressMeter::ProgressMeter(Mode mode, std::string mark, bool bar) : mode_(mode), mark_(std::move(mark)), bar_(bar) {}

std::string ProgressMeter::Describe(std::uint64_t sent, std::uint64_t total, std::uint64_t elapsedMs, bool bar) {
    char text[160];
    const double seconds = static_cast<double>(elapsedMs) / 1000.0;
    const double speed = seconds > 0 ? static_cast<double>(sent) / seconds : 0.0;
    int written = std::snprintf(text, sizeof text, "%3d%%  %llu/%llu bytes", Percent(sent, total),
                                static_cast<unsigned long long>(sent), static_cast<unsigned long long>(total));
    // Without a rate there is no estimate, and total - sent would wrap if sent were larger. For
    // 2048 of 6144 bytes after 1000 ms: 2.0 KiB/s, 4096 / 2048 = 2 s, "0:02 left".
    if (speed > 0 && sent <= total) {
        const unsigned long long left = static_cast<unsigned long long>(static_cast<double>(total - sent) / speed);
        std::snprintf(text + written, sizeof text - static_cast<std::size_t>(written),
                      "  %.1f KiB/s  %llu:%02llu left", speed / 1024.0, left / 60, left % 60);
    }
    return bar ? Bar(sent, total) + text : std::string(text);
}

void ProgressMeter::Begin(std::uint64_t total, std::uint64_t nowMs) {
    total_ = total;
    startMs_ = nowMs;
    lastDrawMs_ = nowMs;
    // Matches no real tenth, so the first plain line comes out even at 0%.
    lastTenth_ = -1;
    shown_ = false;
    active_ = true;
}

std::optional<std::string> ProgressMeter::Due(std::uint64_t sent, std::uint64_t nowMs) {
    if (!active_) return std::nullopt;
    if (mode_ == Mode::Plain) {
        // One line per tenth reached: a jump from 9% to 35% gives a single line.
        const int tenth = Percent(sent, total_) / 10;
        if (tenth == lastTenth_) return std::nullopt;
        lastTenth_ = tenth;
    } else {
        // The first draw and the complete count skip the redraw interval.
        if (shown_ && nowMs - lastDrawMs_ < kRedrawMs && sent != total_) return std::nullopt;
        lastDrawMs_ = nowMs;
        shown_ = true;
    }
    return Text(sent, nowMs);
}

std::string ProgressMeter::Text(std::uint64_t sent, std::uint64_t nowMs) {
    return Describe(sent, total_, nowMs - startMs_, bar_);
}

std::string ProgressMeter::Start(std::uint64_t total, std::uint64_t nowMs) {
    Begin(total, nowMs);
    return Update(0, nowMs);
}

std::string ProgressMeter::Update(std::uint64_t sent, std::uint64_t nowMs) {
    const std::optional<std::string> text = Due(sent, nowMs);
    if (!text) return {};
    if (mode_ == Mode::Plain) return mark_ + *text + "\n";
    return RewriteLine(mark_ + *text);
}

std::string ProgressMeter::Finish(std::uint64_t sent, std::uint64_t nowMs) {
    if (!active_) return {};
    // The terminal's last state is drawn whatever the interval; plain mode adds a line only for a
    // new tenth. This must precede clearing active_, or Update would return nothing.
    std::string text = mode_ == Mode::Terminal ? RewriteLine(mark_ + Text(sent, nowMs)) + "\n" : Update(sent, nowMs);
    active_ = false;
    shown_ = false;
    return text;
}

std::string ProgressMeter::Clear() {
    if (mode_ != Mode::Terminal || !shown_) return {};
    // Lets the next Update redraw at once.
    shown_ = false;
    return std::string(kEraseLine);
}

}  // namespace console
