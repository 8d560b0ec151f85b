// The capture file "ghc": every console line, as it arrives.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QPushButton>

#include "app/InfoDialog.h"
#include "app/monu.h"

namespace {

constexpr char kCaptureName[] = "ghc";
const QString kOpenError = QStringLiteral("output:FILE open Error");
const QString kWriteError = QStringLiteral("output:FILE write Error");

// Opens the capture file for writing, cut to length zero. A name planted as
// a link or as a special file (a FIFO would block the window) is refused.
std::FILE* OpenCapture() {
    const int fd = ::open(kCaptureName, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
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

}  // namespace

void TForm1::btnOpenFileClick(QObject*) {
    CaptureFile = OpenCapture();
    if (CaptureFile) {
        CaptureOn = 1;
        btnOpenFile->setEnabled(false);
        return;
    }
    Beep();
    ShowInfoDialog(this, kOpenError);
}

void TForm1::btnCloseFileClick(QObject*) {
    if (CaptureFile) {
        std::fclose(CaptureFile);
        CaptureFile = nullptr;
    }
    CaptureOn = 0;
    btnOpenFile->setEnabled(true);
}

void TForm1::WriteCaptureLine(const std::string& line) {
    // Flushed per line, so `tail -f` shows it and a crash keeps every line
    // already shown.
    const bool ok = std::fwrite(line.data(), 1, line.size(), CaptureFile) == line.size() &&
                    std::fwrite("\r\n", 1, 2, CaptureFile) == 2 && std::fflush(CaptureFile) == 0;
    if (ok) return;
    // A full disk: stop capturing and say so once; the console goes on.
    std::fclose(CaptureFile);
    CaptureFile = nullptr;
    CaptureOn = 0;
    btnOpenFile->setEnabled(true);
    Beep();
    ShowInfoDialog(this, kWriteError);
}
