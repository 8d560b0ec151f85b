// Cuts the received byte stream into lines: a carriage return ends a line,
// line feeds and zero bytes are dropped. A line split across deliveries
// arrives whole: the unfinished text carries over to the next delivery.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

namespace download {

class LineAssembler {
public:
    // A board that never sends a carriage return must not grow memory without
    // end: past this many bytes the text so far is handed on as a line.
    static constexpr std::size_t kMaxLineLength = 4096;

    using LineSink = std::function<void(const std::string& line)>;

    // Appends `size` bytes to the stream and hands every line they complete
    // to `sink`, in stream order. Re-entrant: when `sink` runs a nested event
    // loop and a later delivery calls Feed from inside it, that call first
    // walks what the outer call had not reached yet, then its own bytes; the
    // outer call then finds nothing left. No byte is handled twice or lost.
    void Feed(const std::uint8_t* data, std::size_t size, const LineSink& sink);

    // The device's input queue was just purged: the bytes that would have
    // finished the text now being carried are gone, so that text is dropped
    // once the walk reaches the end of what had been delivered before the
    // purge; nothing stale is glued to a later line.
    void InputPurged();

    // The unfinished line carried to the next delivery.
    const std::string& Partial() const { return line_; }

private:
    std::string pending_;      // delivered bytes; walked up to pos_
    std::size_t pos_ = 0;
    std::string line_;
    std::deque<std::size_t> purgeMarks_;  // positions in pending_, ascending
};

}  // namespace download
