// Keeps a port open across the loss of its device. Wraps the ports of a
// backend: while the device behaves, every call passes straight through.
// When the backend reports the device behind a handle as gone, its handle
// there is released at once and ours stays valid: calls on it fail at once,
// and a queue count looks for the device again by its name, at most every
// 250 ms. When it opens, it gets the line settings, queue sizes and
// time-outs last asked for, its input queue is purged, and the handle works
// again. What happens is told, a line at a time, to the reporter.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/Loop.h"
#include "platform/PortBinding.h"
#include "platform/PortTable.h"

namespace platform {

// Writes each line to standard error after the program's name, as
// "orba-flash: COM1: the device is back".
PortReporter StandardErrorReporter(std::string program);

class ReconnectingPorts final : public PortTable {
public:
    // `clock` times the tries. Does not own `backend` or `clock`.
    ReconnectingPorts(Ports& backend, Loop& clock, PortReporter report);
    ReconnectingPorts(std::unique_ptr<Ports> backend, Loop& clock, PortReporter report);
};

}  // namespace platform
