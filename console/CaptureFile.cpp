/*
 * Holds one stdio stream, null while nothing is captured.
 */
#include "console/CaptureFile.h"

namespace console {

bool CaptureFile::Open() {
    Close();
    file_ = OpenCaptureStream(kCaptureName);
    return file_ != nullptr;
}

void CaptureFile::Close() {
    // Makes a second Close harmless, as when the destructor follows one.
    if (!file_) return;
    std::fclose(file_);
    file_ = nullptr;
}

bool CaptureFile::WriteLine(std::string_view line) {
    if (!file_) return false;
    const bool ok = std::fwrite(line.data(), 1, line.size(), file_) == line.size() &&
                    std::fwrite("\r\n", 1, 2, file_) == 2 && std::fflush(file_) == 0;
    // Later lines are then refused at the null test.
    if (!ok) Close();
    return ok;
}

}  // namespace console
