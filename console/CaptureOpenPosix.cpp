// Opening the capture file on Linux: a name planted as a link or as a
// special file (a FIFO would block the window) is refused.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "console/CaptureFile.h"

namespace console {

std::FILE* OpenCaptureStream(const char* name) {
    const int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::fcntl(fd, F_SETFL, 0) != 0) {
        ::close(fd);
        return nullptr;
    }
    std::FILE* file = ::fdopen(fd, "w");
    if (!file) ::close(fd);
    return file;
}

}  // namespace console
