// What a port server says when it will not serve a client: ser2net writes a
// line of text and closes ("Port already in use", "Device open failure:
// ..."). The words for the user, as for a local device. No I/O.
#pragma once

#include <string>
#include <string_view>

#include "platform/PortTypes.h"

namespace platform {

// The failure for what a server sent before it closed the connection
// (`received`, without telnet's commands), at `endpoint` ("host:port").
OpenFailure ServerRefusal(const std::string& endpoint, std::string_view received);

// Whether the server refused because its device is still open. ser2net says
// so for a moment after a client leaves, while it closes the device: a
// client that comes right after may be served on a second try.
bool DeviceStillOpen(std::string_view received);

// The failure of connect(2) (or of the name's lookup, with `lookup`) on
// `endpoint` with `error`.
OpenFailure ConnectFailure(const std::string& endpoint, int error);

}  // namespace platform
