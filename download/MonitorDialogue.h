// The download engine: the board's bytes cut into lines and, once armed, the
// boot monitor's prompts answered with one-byte commands until the image
// has been sent. Shared by the window and the command-line flasher; no Qt,
// no I/O of its own: it acts through a Face.
//
// Re-entrant the way a window needs it: when a dialog shown through the face
// runs an event loop and more bytes arrive, Receive may be called from
// inside that ShowDialog; those lines are handled there, in order, before
// the outer step goes on (a line that arrives while "Transfer Compelete" is
// open still meets the armed dialogue).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "download/Face.h"
#include "download/LineAssembler.h"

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

    explicit MonitorDialogue(Face& face) : face_(face) {}

    // Start: the next prompts are answered.
    void Arm();
    // Bytes from the port: every line they complete goes to the dialogue
    // while armed, to the face's console otherwise (tested line by line).
    void Receive(const std::uint8_t* data, std::size_t size);
    // One line, through the rules (they are tested in order and each on its
    // own, so one line can set off several).
    void HandleMonitorLine(const std::string& line);
    // The image, as the monitor asks for it: checked, sent, and the outcome
    // told through a dialog. A failure leaves the download armed.
    void SendImageFile();
    // The port's device went away: the text being carried is dropped, and a
    // board that comes back starts its dialogue from its first prompt.
    void PortLost();

    std::int32_t OkayCount() const { return okayCount_; }
    std::int32_t EraseCount() const { return eraseCount_; }
    bool DownloadMode() const { return downloadMode_; }
    const std::string& PartialLine() const { return lines_.Partial(); }

private:
    void RouteLine(const std::string& line);
    void Purge();

    Face& face_;
    LineAssembler lines_;
    std::int32_t okayCount_ = 0;
    std::int32_t eraseCount_ = 0;
    bool downloadMode_ = false;
};

}  // namespace download
