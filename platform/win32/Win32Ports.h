// The ports on Windows by themselves, without the layer that keeps a port
// across the loss of its device (CreateNativePorts gives both).
#pragma once

#include <memory>

#include "platform/Ports.h"

namespace platform {

std::unique_ptr<Ports> CreateWin32Ports();

}  // namespace platform
