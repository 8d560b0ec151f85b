// The download engine: the board's bytes cut into lines and, once armed, the
// boot monitor's prompts answered with one-byte commands until the image
// has been sent. Shared by every face; no Qt, no I/O of its own: it acts
// through a Face.
//
// A state machine driven by events: bytes from the port (Receive), a dialog
// closed (DialogAnswered), image bytes the port took (ImageTaken) or the end
// of the image's stream (ImageEnded), the port lost (PortLost). A line whose
// handling waits (a dialog left open, an image streaming) keeps its place:
// the rules after it, and the lines after it, go on once the wait is over.
// While a dialog is open, the lines of every delivery that comes meanwhile
// are handled at once, in order, before the line that opened it goes on (a
// line that arrives while "Transfer Compelete" is open still meets the
// armed dialogue). A face whose dialogs are modal and whose sends wait (the
// window) sees every call in the order the tool has always made them: the
// events then come from inside its own calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "download/Face.h"
#include "download/LineAssembler.h"
#include "download/WireImage.h"

namespace download {

// Status texts and the dialog text of the dialogue, as the tool shows them.
inline constexpr std::string_view kSendSpaceStatus = "Send 0x20";
inline constexpr std::string_view kEraseStatus = "Erase start !";
inline constexpr std::string_view kDownloadStatus = "Download start";
inline constexpr std::string_view kProgrammedStatus = "Programming complete";
inline constexpr std::string_view kCannotErase = "Can not erase!";

class MonitorDialogue {
public:
    // The monitor asking for an erase this often since arming means the
    // flash will not erase: the user is told once, at exactly this count.
    static constexpr std::int32_t kEraseRequestsBeforeWarning = 4;

    explicit MonitorDialogue(Face& face);
    ~MonitorDialogue();
    MonitorDialogue(const MonitorDialogue&) = delete;
    MonitorDialogue& operator=(const MonitorDialogue&) = delete;

    // Start: the next prompts are answered.
    void Arm();
    // Bytes from the port: every line they complete goes to the dialogue
    // while armed, to the face's console otherwise (tested line by line).
    void Receive(const std::uint8_t* data, std::size_t size);
    // The dialog shown last and still open was closed.
    void DialogAnswered();
    // The port's device went away: the text being carried is dropped, and a
    // board that comes back starts its dialogue from its first prompt.
    void PortLost();

    // With a face that streams the image: whether a stream is under way, the
    // bytes still to go, that the port took `count` of them, and that the
    // stream is over (every byte taken, or the next one will not go: the
    // transfer then fails there).
    bool Streaming() const;
    std::span<const std::uint8_t> ImageLeft() const;
    void ImageTaken(std::size_t count);
    void ImageEnded();

    // A line's handling is waiting (a dialog open, an image streaming).
    bool Busy() const { return !frames_.empty(); }
    std::int32_t OkayCount() const { return okayCount_; }
    std::int32_t EraseCount() const { return eraseCount_; }
    bool DownloadMode() const { return downloadMode_; }
    const std::string& PartialLine() const { return lines_.Partial(); }

private:
    struct Frame;

    void Run();
    void RouteNextLine();
    bool Advance(Frame& frame);
    bool AdvanceImage(Frame& frame);
    void SendByteByByte(Frame& frame);
    bool Show(Frame& frame, Dialog which, std::string_view text);
    void Purge();
    void Finished(Frame& frame);
    Frame* StreamingFrame() const;

    Face& face_;
    LineAssembler lines_;
    // Completed lines not yet handled, in the order they came.
    std::deque<std::string> queue_;
    // The lines being handled, the innermost last.
    std::vector<std::unique_ptr<Frame>> frames_;
    int running_ = 0;
    std::int32_t okayCount_ = 0;
    std::int32_t eraseCount_ = 0;
    bool downloadMode_ = false;
};

}  // namespace download
