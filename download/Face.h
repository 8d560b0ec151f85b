// What the download engine asks of the program it runs in: the window, or
// the command-line flasher. The engine decides; the face does (sends the
// byte, shows the text) and tells nothing back but whether a byte went out.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "download/ImageFile.h"

namespace download {

// The dialogs the download can end a step with.
enum class Dialog {
    ImageOpenError,    // "FILE open Error": the image could not be opened
    ImageRefused,      // the image failed its check (read, size or format)
    TransferError,     // a byte of the image did not go out
    TransferComplete,  // "Transfer Compelete": every record went out
    CannotErase,       // "Can not erase!"
};

// The image as found when the monitor asks for it.
struct ImageLoad {
    bool opened = false;         // false: nothing more is known
    ImageFile image;             // the checked records, or why they were refused
    std::int32_t fileLength = 0; // the whole file, for the progress steps
    // Keeps the file open while the engine holds it: released before a
    // failure's dialog, after the completion's.
    std::shared_ptr<void> hold;
};

// What one transfer is about to send.
struct TransferPlan {
    std::size_t records = 0;
    std::uint64_t wireBytes = 0;  // every byte Send will be asked for
};

class Face {
public:
    virtual ~Face() = default;

    // A line the board printed while the download was not armed.
    virtual void ConsoleLine(const std::string& line) = 0;
    // A line the board printed while armed, just before the dialogue's rules
    // take it.
    virtual void MonitorLine(const std::string& /*line*/) {}

    // One byte to the board, as one send of the driver; true if it went out.
    // The prompts' answers always, and the image too unless the face streams
    // it itself (StreamsImage).
    virtual bool Send(std::uint8_t byte) = 0;
    // False (the window): the image goes a Send per byte, each returning once
    // its byte went or failed. True: the face writes the image as its port
    // takes it (MonitorDialogue::ImageLeft, ImageTaken, ImageEnded) while the
    // program's loop runs on.
    virtual bool StreamsImage() const { return false; }
    // Both of the port's queues are purged.
    virtual void PurgeQueues() = 0;
    virtual void SetStatus(std::string_view text) = 0;
    virtual void Beep() = 0;
    // True once the user has read it, when this returns (a modal dialog:
    // lines that arrive meanwhile may be handed to the engine from inside
    // this call, which it is ready for). False: the dialog stays open after
    // this returns, and the face tells MonitorDialogue::DialogAnswered when
    // it is closed; the lines that arrive meanwhile are handled armed.
    virtual bool ShowDialog(Dialog which, std::string_view text) = 0;
    virtual void StepProgress() = 0;
    virtual ImageLoad LoadImage() = 0;

    // A transfer's frame: the records start going out; the last one went out
    // or one failed (before its dialog); the transfer's dialog was answered.
    virtual void TransferStarting(const TransferPlan& /*plan*/) {}
    virtual void ImageStreamed() {}
    virtual void TransferEnded() {}
    // The download is over (after "Transfer Compelete"): no longer armed.
    virtual void Disarmed() {}
    // The board said it programmed the image (its completion line, after the
    // status says so).
    virtual void ImageProgrammed() {}
};

}  // namespace download
