#include "download/MonitorDialogue.h"

#include "download/ImageTransfer.h"

namespace download {
namespace {

constexpr char kContinueCommand = 0x20;
constexpr char kEraseCommand = 'E';
constexpr char kLoadCommand = 'L';

}  // namespace

void MonitorDialogue::Arm() {
    downloadMode_ = true;
    okayCount_ = 0;
    eraseCount_ = 0;
}

void MonitorDialogue::Receive(const std::uint8_t* data, std::size_t size) {
    // The assembler copies the bytes at once: a nested delivery (while a
    // dialog opened from a line is up) overwrites the driver's buffer.
    lines_.Feed(data, size, [this](const std::string& line) { RouteLine(line); });
}

void MonitorDialogue::RouteLine(const std::string& line) {
    // Tested at every line: a transfer that ends inside this chunk sends the
    // lines after it back to the console.
    if (downloadMode_) {
        face_.MonitorLine(line);
        HandleMonitorLine(line);
        return;
    }
    face_.ConsoleLine(line);
}

void MonitorDialogue::Purge() {
    face_.PurgeQueues();
    lines_.InputPurged();
}

// Only the erase warning ends a line's handling early. Matching is byte for
// byte and case-sensitive.
void MonitorDialogue::HandleMonitorLine(const std::string& line) {
    auto holds = [&](std::string_view text) { return line.find(text) != std::string::npos; };
    auto send = [&](char command) { face_.Send(static_cast<std::uint8_t>(command)); };

    if (holds("vmfltot")) {
        send(kContinueCommand);
        face_.SetStatus(kSendSpaceStatus);
        Purge();
    }
    if (holds("started")) {
        send(kEraseCommand);
        face_.SetStatus(kEraseStatus);
        if (++eraseCount_ == kEraseRequestsBeforeWarning) {
            face_.Beep();
            face_.ShowDialog(Dialog::CannotErase, kCannotErase);
            return;
        }
        Purge();
    }
    if (holds("OKAY")) {
        if (++okayCount_ == 1) {
            send(kLoadCommand);
            face_.SetStatus(kDownloadStatus);
        }
        Purge();
    }
    if (holds("error")) {
        if (holds("address")) {
            send(kEraseCommand);
            face_.SetStatus(kEraseStatus);
        }
        Purge();
    }
    if (holds("Now")) {
        SendImageFile();
        Purge();
    }
    if (holds("Flash")) {
        if (holds("rom")) SendImageFile();
        Purge();
    }
    if (holds("Program")) {
        if (holds("complete")) {
            face_.SetStatus(kProgrammedStatus);
            face_.ImageProgrammed();
        }
        Purge();
    }
}

void MonitorDialogue::SendImageFile() {
    ImageLoad load = face_.LoadImage();
    if (!load.opened) {
        face_.Beep();
        face_.ShowDialog(Dialog::ImageOpenError, kFileOpenError);
        return;
    }
    const std::int32_t stepSize = load.fileLength / 100;
    // Checked as a whole first: a bad record must stop the transfer before
    // any part of the image reaches the board.
    if (load.image.status != ImageFile::Status::Ok) {
        load.hold.reset();
        face_.ShowDialog(Dialog::ImageRefused, load.image.FailureText());
        return;
    }

    face_.TransferStarting(PlanTransfer(load.image));
    const std::string_view failure = StreamImage(load.image, stepSize, face_);
    face_.ImageStreamed();
    if (!failure.empty()) {
        load.hold.reset();
        face_.ShowDialog(Dialog::TransferError, failure);
    } else {
        face_.StepProgress();
        face_.Beep();
        // Lines arriving while this is open still reach the dialogue: it is
        // disarmed only once the user has closed it.
        face_.ShowDialog(Dialog::TransferComplete, kTransferComplete);
        Purge();
        okayCount_ = 0;
        load.hold.reset();
        downloadMode_ = false;
        face_.Disarmed();
    }
    face_.TransferEnded();
}

void MonitorDialogue::PortLost() {
    // The stream has a gap: the text being carried would be glued to
    // whatever comes after the return.
    lines_.InputPurged();
    okayCount_ = 0;
    eraseCount_ = 0;
}

}  // namespace download
