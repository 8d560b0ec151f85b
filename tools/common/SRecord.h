// Motorola S-record basics shared by the image generator and the simulated
// board: address widths per record type, the checksum and the text encoding.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace tools {

// Address length in bytes of record type 0..9, or 0 for the reserved S4 and
// anything out of range.
int AddressLength(int type);

// Data records carry bytes for the flash; end records close an image.
bool IsDataRecord(int type);
bool IsEndRecord(int type);

// The end record that goes with a data record type (1->9, 2->8, 3->7), or 0.
int EndRecordFor(int dataType);

// Highest address a record of this type can name.
std::uint64_t MaxAddress(int type);

// Ones' complement of the low byte of the sum of the given bytes (count,
// address and data of one record).
std::uint8_t Checksum(std::span<const std::uint8_t> bytes);

// One record as text, upper-case hex, without a line end.
// The caller keeps data short enough for the one-byte count.
std::string EncodeRecord(int type, std::uint32_t address, std::span<const std::uint8_t> data);

// Largest data length a record of this type can carry (255 count minus
// address and checksum).
int MaxDataLength(int type);

}  // namespace tools
