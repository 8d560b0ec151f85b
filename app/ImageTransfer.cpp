// The image transfer: streams "os.hex.tmp" to the boot monitor record by
// record while the progress bar moves.
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <memory>

#include <QPushButton>
#include <QString>

#include "app/ConsoleMemo.h"
#include "app/ImageFile.h"
#include "app/InfoDialog.h"
#include "app/ProgressBar.h"
#include "app/monu.h"
#include "platform/SystemServices.h"

namespace {

constexpr char kImageFileName[] = "os.hex.tmp";
constexpr std::uint8_t kRecordEnd = 0x0D;

// Kept exactly as the tool has always shown them, spelling included.
const QString kFileOpenError = QStringLiteral("FILE open Error");
const QString kTagError = QStringLiteral("Transfer Error(first Loop)");
const QString kDataError = QStringLiteral("Transfer Error(second Loop)");
const QString kRecordEndError = QStringLiteral("Transfer Error(CR)");
const QString kTransferComplete = QStringLiteral("Transfer Compelete");

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// Counts a transfer as under way for the scope's lifetime.
class TransferScope {
public:
    explicit TransferScope(int& count) : count_(++count) {}
    ~TransferScope() { --count_; }
    TransferScope(const TransferScope&) = delete;
    TransferScope& operator=(const TransferScope&) = delete;

private:
    int& count_;
};

// Opened without waiting: a FIFO planted under the image's name must not
// freeze the window (its reads then fail, and the transfer says so).
std::FILE* OpenImage() {
    const int fd = ::open(kImageFileName, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    std::FILE* file = ::fdopen(fd, "r");
    if (!file) ::close(fd);
    return file;
}

}  // namespace

void TForm1::SendImageFile() {
    FileHandle file(OpenImage());
    if (!file) {
        Beep();
        ShowInfoDialog(this, kFileOpenError);
        return;
    }
    // The whole file counts, line ends and anything behind a Ctrl-Z included.
    const std::int32_t stepSize = FileLength(file.get()) / 100;

    // Checked as a whole first: a bad record must stop the transfer before
    // any part of the image reaches the board.
    const ImageFile image = ImageFile::Read(file.get());
    if (image.status != ImageFile::Status::Ok) {
        file.reset();
        ShowInfoDialog(this, QString::fromStdString(image.FailureText()));
        return;
    }

    {
        const TransferScope transfer(transfers_);
        const QString* failure = StreamImage(image, stepSize);
        // Keys and clicks of the meantime (the close box too) are handled now:
        // the dialog below would block the window they were meant for, and
        // Qt drops input for such a window.
        platform::Services().DeliverHeldInput();
        if (failure) {
            file.reset();
            // Also when a close waits: a failed download is told before the
            // window goes.
            ShowInfoDialog(this, *failure);
        } else {
            pBar1->StepIt();
            Beep();
            // Lines arriving while this is open still reach the dialogue: it
            // is disarmed only once the user has closed it.
            ShowInfoDialog(this, kTransferComplete);
            PurgeQueues();
            OkayCount = 0;
            file.reset();
            DownloadMode = false;
            Connect->setEnabled(true);
            RxMemo->setFocus();
        }
    }
    CloseIfAskedDuringTransfer();
}

// One SendData per byte keeps the driver's calls as they have always been;
// between them the window is kept alive, while the port's polling and the
// user's input wait for the transfer's end.
const QString* TForm1::StreamImage(const ImageFile& image, std::int32_t stepSize) {
    std::int32_t progress = 0;
    WindowKeepAlive keepAlive(transferClock_);
    auto advance = [&] {
        if (++progress == stepSize + 1) {
            pBar1->StepIt();
            progress = 0;
        }
    };
    auto send = [&](std::uint8_t byte) {
        keepAlive.Step();
        return SerialDriver->SendData(&byte, 1) == 1;
    };
    // The counting follows the file's characters: one per tag character,
    // two per digit pair and two for the line end.
    auto sendRecord = [&](const std::string& record) -> const QString* {
        for (std::size_t i = 0; i < 2; ++i) {
            if (!send(static_cast<std::uint8_t>(record[i]))) return &kTagError;
            advance();
        }
        for (std::size_t i = 2; i + 1 < record.size(); i += 2) {
            const int value = HexPairToByte(record[i], record[i + 1]);
            if (!send(static_cast<std::uint8_t>(value & 0xFF))) return &kDataError;
            advance();
            advance();
        }
        if (!send(kRecordEnd)) return &kRecordEndError;
        advance();
        advance();
        return nullptr;
    };

    for (const std::string& record : image.records)
        if (const QString* failure = sendRecord(record)) return failure;
    return nullptr;
}

std::int32_t TForm1::FileLength(std::FILE* stream) {
    const long here = std::ftell(stream);
    if (here < 0 || std::fseek(stream, 0, SEEK_END) != 0) return 0;
    const long end = std::ftell(stream);
    std::fseek(stream, here, SEEK_SET);
    if (end < 0) return 0;
    return end > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(end);
}

int TForm1::HexPairToByte(char high, char low) {
    return 16 * HexDigitToValue(high) + HexDigitToValue(low);
}

// The image is checked before it is sent, so anything else never reaches
// here from the transfer; it counts as 0.
int TForm1::HexDigitToValue(char digit) {
    if (digit >= '0' && digit <= '9') return digit - '0';
    if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
    if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
    return 0;
}
