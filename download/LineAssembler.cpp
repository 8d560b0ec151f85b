#include "download/LineAssembler.h"

#include <algorithm>
#include <utility>

namespace download {

void LineAssembler::Feed(const std::uint8_t* data, std::size_t size, const LineSink& sink) {
    if (data && size > 0) pending_.append(reinterpret_cast<const char*>(data), size);

    auto emit = [&] {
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
        // Plain text is taken a run at a time, up to the next byte with a
        // meaning or the next purge mark.
        const auto isControl = [](char c) { return c == '\r' || c == '\n' || c == '\0'; };
        std::size_t end = static_cast<std::size_t>(
            std::find_if(pending_.begin() + static_cast<std::ptrdiff_t>(pos_), pending_.end(), isControl) -
            pending_.begin());
        if (!purgeMarks_.empty()) end = std::min(end, purgeMarks_.front());
        if (end > pos_) {
            // A full line is handed on only when more text comes: a carriage
            // return right after it must not make an extra empty line.
            if (line_.size() >= kMaxLineLength) emit();
            end = std::min(end, pos_ + (kMaxLineLength - line_.size()));
            line_.append(pending_, pos_, end - pos_);
            pos_ = end;
            continue;
        }
        const char byte = pending_[pos_++];
        if (byte == '\r') emit();  // line feeds and zero bytes are dropped
    }
    pending_.clear();
    pos_ = 0;
    purgeMarks_.clear();
}

void LineAssembler::InputPurged() {
    // Between deliveries the text being carried is all there is to drop.
    if (pending_.empty()) {
        line_.clear();
        return;
    }
    purgeMarks_.push_back(pending_.size());
}

}  // namespace download
