#include "platform/net/ServerRefusal.h"

#include <cerrno>
#include <cstring>

namespace platform {
namespace {

// The server's first line, printable characters only: it comes from the far
// end and goes to a terminal.
std::string FirstLine(std::string_view text) {
    std::string line;
    for (char c : text) {
        if (c == '\r' || c == '\n') {
            if (!line.empty()) break;
            continue;
        }
        if (static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F) line += c;
        if (line.size() >= 120) break;
    }
    return line;
}

}  // namespace

bool DeviceStillOpen(std::string_view received) { return FirstLine(received).starts_with("Port's device already in use"); }

OpenFailure ServerRefusal(const std::string& endpoint, std::string_view received) {
    const std::string said = FirstLine(received);
    if (said.starts_with("Port already in use") || DeviceStillOpen(said))
        return {OpenFailure::Kind::kBusy, endpoint + ": in use by another program (the server says \"" + said + "\")"};
    // The server's device is missing (a board unplugged at the exporter): the
    // same as an absent local device, looked for again quietly.
    if (said.starts_with("Device open failure"))
        return {OpenFailure::Kind::kAbsent,
                endpoint + ": the server cannot open its serial device (it says \"" + said + "\")"};
    if (said.empty())
        return {OpenFailure::Kind::kOther, endpoint + ": the server closed the connection at once"};
    return {OpenFailure::Kind::kOther, endpoint + ": the server refused the connection (it says \"" + said + "\")"};
}

OpenFailure ConnectFailure(const std::string& endpoint, int error) {
    const std::string message = std::strerror(error);
    switch (error) {
    case ECONNREFUSED:
        return {OpenFailure::Kind::kOther, endpoint + ": " + message + " (no port server listens there)"};
    case ETIMEDOUT:
    case EHOSTUNREACH:
    case ENETUNREACH:
    case EHOSTDOWN:
        return {OpenFailure::Kind::kOther, endpoint + ": " + message + " (the port server does not answer)"};
    default:
        return {OpenFailure::Kind::kOther, endpoint + ": " + message};
    }
}

}  // namespace platform
