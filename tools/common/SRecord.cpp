/*
 * Derives the record arithmetic from one table, AddressLength, whose 0 marks a type without a
 * layout. The limits and the encoder build on it, and the encoder and the board's decoder share
 * Checksum.
 */
#include "tools/common/SRecord.h"

#include <vector>

namespace tools {

int AddressLength(int type) {
    switch (type) {
    case 0: case 1: case 5: case 9: return 2;
    case 2: case 6: case 8: return 3;
    case 3: case 7: return 4;
    default: return 0;
    }
}

bool IsDataRecord(int type) { return type >= 1 && type <= 3; }

bool IsEndRecord(int type) { return type >= 7 && type <= 9; }

int EndRecordFor(int dataType) { return IsDataRecord(dataType) ? 10 - dataType : 0; }

std::uint64_t MaxAddress(int type) {
    const int length = AddressLength(type);
    // The 64-bit one matters for four-byte addresses, where a shift by 32 would not fit 32 bits.
    // Two bytes give 0xFFFF.
    return length == 0 ? 0 : (std::uint64_t{1} << (8 * length)) - 1;
}

std::uint8_t Checksum(std::span<const std::uint8_t> bytes) {
    unsigned sum = 0;
    for (std::uint8_t b : bytes) sum += b;
    // The bytes 03 00 00 sum to 3, which gives 0xFC.
    return static_cast<std::uint8_t>(~sum & 0xFFu);
}

int MaxDataLength(int type) {
    const int length = AddressLength(type);
    return length == 0 ? 0 : 255 - length - 1;
}

std::string EncodeRecord(int type, std::uint32_t address, std::span<const std::uint8_t> data) {
    const int addressLength = AddressLength(type);
    std::vector<std::uint8_t> bytes;
    bytes.reserve(1 + addressLength + data.size() + 1);
    // The count leaves itself out: two address bytes, 16 of data and the checksum make 19.
    bytes.push_back(static_cast<std::uint8_t>(addressLength + data.size() + 1));
    for (int i = addressLength - 1; i >= 0; --i) bytes.push_back(static_cast<std::uint8_t>(address >> (8 * i)));
    bytes.insert(bytes.end(), data.begin(), data.end());
    // The sum is taken before the push, so it covers the count, address and data but not itself.
    bytes.push_back(Checksum(bytes));

    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text{'S', static_cast<char>('0' + type)};
    text.reserve(2 + 2 * bytes.size());
    for (std::uint8_t b : bytes) {
        text.push_back(kHex[b >> 4]);
        text.push_back(kHex[b & 0xF]);
    }
    return text;
}

}  // namespace tools
