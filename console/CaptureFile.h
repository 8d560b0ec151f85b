// The capture file "ghc" in the working folder: every console line, written
// and flushed as it arrives, each ending in CR LF (so `tail -f` follows it
// and a crash loses nothing already shown).
#pragma once

#include <cstdio>
#include <string_view>

namespace console {

inline constexpr char kCaptureName[] = "ghc";

class CaptureFile {
public:
    CaptureFile() = default;
    ~CaptureFile() { Close(); }
    CaptureFile(const CaptureFile&) = delete;
    CaptureFile& operator=(const CaptureFile&) = delete;

    // Opens "ghc" cut to length zero; false when it cannot be, or when the
    // name is a link or not a regular file (a planted FIFO would block the
    // window).
    bool Open();
    void Close();
    bool IsOpen() const { return file_ != nullptr; }
    // The line and CR LF, flushed; false (and the file closed) when any of it
    // failed, as on a full disk.
    bool WriteLine(std::string_view line);

private:
    std::FILE* file_ = nullptr;
};

// The system's way of opening the capture file safely; null on refusal.
std::FILE* OpenCaptureStream(const char* name);

}  // namespace console
