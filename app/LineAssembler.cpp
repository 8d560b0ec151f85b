/*
 * Cuts received bytes into lines at CR or at the length limit. Feed queues the bytes and walks
 * them, passing each line to the sink. InputPurged marks the queue's current end, where the walk
 * drops the unfinished line.
 */
#include "app/LineAssembler.h"

#include <utility>

void LineAssembler::Feed(const std::uint8_t* data, std::size_t size, const LineSink& sink) {
    if (data && size > 0) pending_.append(reinterpret_cast<const char*>(data), size);

    auto emit = [&] {
        // line_ is emptied before the sink runs, so a nested Feed starts a fresh line.
        std::string line = std::move(line_);
        line_.clear();
        sink(line);
    };
    auto dropStaleText = [&] {
        while (!purgeMarks_.empty() && purgeMarks_.front() <= pos_) {
            purgeMarks_.pop_front();
            line_.clear();
        }
    };

    // pos_ and pending_ are members, so a nested Feed inside sink() moves the
    // walk on for this call too.
    while (true) {
        dropStaleText();
        if (pos_ >= pending_.size()) break;
        const auto byte = static_cast<std::uint8_t>(pending_[pos_++]);
        if (byte == 10 || byte == 0) continue;
        if (byte == 13) {
            emit();
            continue;
        }
        line_.push_back(static_cast<char>(byte));
        if (line_.size() >= kMaxLineLength) emit();
    }
    pending_.clear();
    pos_ = 0;
    purgeMarks_.clear();
}

// Between Feeds the queue is empty: the mark is 0, and the next Feed first drops the old partial
// line.
void LineAssembler::InputPurged() { purgeMarks_.push_back(pending_.size()); }
