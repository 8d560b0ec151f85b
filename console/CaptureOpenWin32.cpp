// Opening the capture file on Windows: a name that is a link (a reparse
// point) or not a file on disk (a pipe, a device such as CON or COM1) is
// refused. Binary: the lines carry their own CR LF.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <string>

#include "console/CaptureFile.h"

namespace console {

std::FILE* OpenCaptureStream(const char* name) {
    const std::wstring wide(name, name + std::char_traits<char>::length(name));
    // The reparse point itself is opened, never what it points at; then it
    // is seen and refused before anything is cut.
    HANDLE h = ::CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool plainFile = ::GetFileType(h) == FILE_TYPE_DISK && ::GetFileInformationByHandle(h, &info) &&
                           (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0;
    FILE_END_OF_FILE_INFO empty{};
    if (!plainFile || !::SetFileInformationByHandle(h, FileEndOfFileInfo, &empty, sizeof empty)) {
        ::CloseHandle(h);
        return nullptr;
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        ::CloseHandle(h);
        return nullptr;
    }
    std::FILE* file = ::_fdopen(fd, "wb");
    if (!file) ::_close(fd);
    return file;
}

}  // namespace console
