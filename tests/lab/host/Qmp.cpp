/*
 * Builds JSON requests and turns the replies into outcomes, with pending_ letting one request run
 * at a time. Unplug and Plug set it and return text for the caller to send; Feed cuts incoming
 * bytes into lines, and Line judges each by pending_.
 */
#include "tests/lab/host/Qmp.h"

namespace lab {

std::optional<std::string> Qmp::Unplug() {
    if (busy()) return std::nullopt;
    pending_ = Pending::Unplug;
    unplugAnswered_ = false;
    return "{\"execute\": \"device_del\", \"arguments\": {\"id\": \"" + id_ + "\"}}\n";
}

std::optional<std::string> Qmp::Plug() {
    if (busy()) return std::nullopt;
    pending_ = Pending::Plug;
    return "{\"execute\": \"device_add\", \"arguments\": {\"driver\": \"usb-serial\", \"id\": \"" + id_ +
           "\", \"chardev\": \"" + chardev_ + "\"}}\n";
}

std::optional<std::string> Qmp::Feed(const std::string& bytes) {
    buffer_ += bytes;
    std::optional<std::string> outcome;
    // A piece without its newline stays in buffer_ until a later call completes it.
    for (std::size_t end; (end = buffer_.find('\n')) != std::string::npos;) {
        const std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        // An outcome leaves pending_ at None, so later lines in the same call cannot replace it.
        if (auto ended = Line(line)) outcome = ended;
    }
    return outcome;
}

// One message a line. Only the request's own answer and the deletion event
// matter; the greeting and other events pass.
std::optional<std::string> Qmp::Line(const std::string& line) {
    const bool isReturn = line.find("\"return\"") != std::string::npos;
    const bool isError = line.find("\"error\"") != std::string::npos;
    // The quotes make the id match whole: "ftdi" is not found in "ftdi2" or in a path ending in
    // /ftdi.
    const bool deleted = line.find("\"DEVICE_DELETED\"") != std::string::npos &&
                         line.find("\"" + id_ + "\"") != std::string::npos;
    switch (pending_) {
    case Pending::None:
        return std::nullopt;
    case Pending::Capabilities:
        // An error also ends this state, and neither answer is reported as an outcome.
        if (isReturn || isError) pending_ = Pending::None;
        return std::nullopt;
    case Pending::Unplug:
        if (isError) {
            pending_ = Pending::None;
            return "failed: " + line;
        }
        if (deleted) {
            pending_ = Pending::None;
            return "done";
        }
        return std::nullopt;
    case Pending::Plug:
        if (!isReturn && !isError) return std::nullopt;
        pending_ = Pending::None;
        return isError ? "failed: " + line : "done";
    }
    return std::nullopt;
}

}  // namespace lab
