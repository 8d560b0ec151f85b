/*
 * Stores written bytes in 4096-byte pages that are created on first use and filled with 0xFF, so
 * an absent page and an erased one read the same. Write checks a whole request before it changes
 * anything, then widens the lowest and highest addresses, which bound what WriteImage puts out.
 */
#include "tools/board_sim/Flash.h"

#include <algorithm>
#include <iterator>
#include <sstream>

namespace sim {

namespace {
constexpr std::uint64_t kAddressSpace = std::uint64_t{1} << 32;
}

// A capacity under one page still gives one page.
Flash::Flash(std::uint64_t capacityBytes) : capacityPages_(std::max<std::uint64_t>(1, capacityBytes / kPageSize)) {}

bool Flash::Write(std::uint64_t address, std::span<const std::uint8_t> data) {
    if (data.empty()) return address < kAddressSpace;
    // Compared by subtraction because address + size could wrap around 64 bits and pass the check.
    if (address >= kAddressSpace || data.size() > kAddressSpace - address) return false;
    const std::uint64_t last = address + data.size() - 1;
    std::uint64_t newPages = 0;
    // Pages already present cost nothing; only new ones count against the cap. Writing 10 bytes at
    // 4090 ends at 4099 and touches pages 0 and 1.
    for (std::uint64_t page = address / kPageSize; page <= last / kPageSize; ++page)
        newPages += pages_.count(static_cast<std::uint32_t>(page)) == 0 ? 1 : 0;
    if (pages_.size() + newPages > capacityPages_) return false;

    // Erase leaves the old bounds in place, so the first write afterwards must start them afresh.
    if (pages_.empty()) lowest_ = highest_ = static_cast<std::uint32_t>(address);
    lowest_ = std::min(lowest_, static_cast<std::uint32_t>(address));
    highest_ = std::max(highest_, static_cast<std::uint32_t>(last));
    for (std::uint64_t offset = 0; offset < data.size();) {
        const std::uint64_t at = address + offset;
        Page& page = pages_[static_cast<std::uint32_t>(at / kPageSize)];
        if (page.empty()) page.assign(kPageSize, 0xFF);
        const std::uint64_t within = at % kPageSize;
        // Each round stops at a page boundary: 10 bytes at 4090 are copied as 6 into page 0 and 4
        // into page 1.
        const std::uint64_t length = std::min<std::uint64_t>(kPageSize - within, data.size() - offset);
        std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(offset), length,
                    page.begin() + static_cast<std::ptrdiff_t>(within));
        offset += length;
    }
    return true;
}

void Flash::Erase() { pages_.clear(); }

std::uint8_t Flash::At(std::uint32_t address) const {
    const auto page = pages_.find(address / kPageSize);
    return page == pages_.end() ? 0xFF : page->second[address % kPageSize];
}

void Flash::WriteImage(std::ostream& out) const {
    if (Empty()) return;
    const Page blank(kPageSize, 0xFF);
    const std::uint32_t firstPage = lowest_ / kPageSize;
    const std::uint32_t lastPage = highest_ / kPageSize;
    for (std::uint64_t number = firstPage; number <= lastPage; ++number) {
        const auto found = pages_.find(static_cast<std::uint32_t>(number));
        const Page& page = found == pages_.end() ? blank : found->second;
        const std::uint32_t from = number == firstPage ? lowest_ % kPageSize : 0;
        // One past the last byte to write. With bounds 4090 and 4099, page 0 gives bytes 4090 to
        // 4095 and page 1 gives 0 to 3.
        const std::uint32_t to = number == lastPage ? highest_ % kPageSize + 1 : kPageSize;
        out.write(reinterpret_cast<const char*>(page.data() + from), to - from);
    }
}

std::vector<std::uint8_t> Flash::Image() const {
    std::ostringstream out;
    WriteImage(out);
    const std::string bytes = out.str();
    return {bytes.begin(), bytes.end()};
}

}  // namespace sim
