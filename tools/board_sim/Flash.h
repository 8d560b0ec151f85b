// The simulated board's flash: a sparse byte store over the 32-bit address
// space. Erased bytes read 0xFF. Backing memory is capped, because the
// addresses come from the line and a bad stream must not exhaust memory.
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <span>
#include <vector>

namespace sim {

class Flash {
public:
    static constexpr std::uint32_t kPageSize = 4096;

    explicit Flash(std::uint64_t capacityBytes = 64ull * 1024 * 1024);

    // False, writing nothing, when the bytes pass the top of the address
    // space or would need more backing memory than the cap.
    bool Write(std::uint64_t address, std::span<const std::uint8_t> data);
    void Erase();

    bool Empty() const { return pages_.empty(); }
    std::uint8_t At(std::uint32_t address) const;
    // Lowest written address and the number of bytes from it up to and
    // including the highest written one; both 0 when nothing was written.
    std::uint32_t Lowest() const { return Empty() ? 0 : lowest_; }
    std::uint64_t SpanBytes() const { return Empty() ? 0 : std::uint64_t{highest_} - lowest_ + 1; }

    // The bytes from the lowest to the highest written address, gaps 0xFF.
    void WriteImage(std::ostream& out) const;
    std::vector<std::uint8_t> Image() const;

private:
    using Page = std::vector<std::uint8_t>;
    std::map<std::uint32_t, Page> pages_;  // by page number
    std::uint64_t capacityPages_;
    std::uint32_t lowest_ = 0;
    std::uint32_t highest_ = 0;
};

}  // namespace sim
