// An upper bound of a device's output queue, so that a send, which asks for
// the room left before every byte, need not ask the device each time: the
// count the device last gave plus every byte written since, since the queue
// can only drain meanwhile. The device is asked again once the bound leaves
// no room, and after anything that may have changed the queue behind the
// bound's back. No I/O.
#pragma once

#include <cstdint>
#include <optional>

namespace platform {

class OutQueueBound {
public:
    // The bound, while it leaves room in a queue of `size` bytes; nothing when
    // the device must be asked (no count yet, no size known, or no room).
    std::optional<std::uint32_t> WithRoom(std::uint32_t size) const {
        if (!known_ || size == 0 || bound_ >= size) return std::nullopt;
        return bound_;
    }
    void Counted(std::uint32_t queued) {
        bound_ = queued;
        known_ = true;
    }
    void Wrote(std::uint32_t bytes) { bound_ += bytes; }
    void Forget() { known_ = false; }

private:
    std::uint32_t bound_ = 0;
    bool known_ = false;
};

}  // namespace platform
