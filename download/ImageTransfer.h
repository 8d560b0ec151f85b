// The image on the wire: each record as its two tag characters, one byte per
// pair of hex digits and a carriage return, one send per byte, with the
// progress stepped as the tool has always stepped it. No I/O: the bytes go
// through the face.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string_view>

#include "download/Face.h"
#include "download/ImageFile.h"

namespace download {

// Kept exactly as the tool has always shown them, spelling included.
inline constexpr std::string_view kFileOpenError = "FILE open Error";
inline constexpr std::string_view kTagError = "Transfer Error(first Loop)";
inline constexpr std::string_view kDataError = "Transfer Error(second Loop)";
inline constexpr std::string_view kRecordEndError = "Transfer Error(CR)";
inline constexpr std::string_view kTransferComplete = "Transfer Compelete";

inline constexpr char kImageFileName[] = "os.hex.tmp";

// What a transfer of `image` puts on the wire.
TransferPlan PlanTransfer(const ImageFile& image);

// The image's byte for a pair of hex digits; anything that is not a hex
// digit counts as 0 (the check keeps it from the transfer).
int HexPairToByte(char high, char low);
int HexDigitToValue(char digit);

// The whole length of an open file, whatever its position (kept); 0 when it
// cannot be told, INT32_MAX at most.
std::int32_t FileLength(std::FILE* stream);

// Opens and checks the image at `path` without waiting (a FIFO planted under
// its name must not block), holding it open in the result.
ImageLoad LoadImageFile(const char* path);

}  // namespace download
