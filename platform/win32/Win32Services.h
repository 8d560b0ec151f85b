// The Windows backend by itself, without the wrapper that keeps a port
// across the loss of its device (CreateNativeServices gives both).
#pragma once

#include <memory>

#include "platform/SystemServices.h"

namespace platform {

std::unique_ptr<SystemServices> CreateWin32Services();

}  // namespace platform
