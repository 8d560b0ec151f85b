// The loop on Qt's event loop, for the window: its hidden windows' ticks go
// on inside Qt's modal dialogs, and a long job's passes keep its widgets
// painting. Needs a QCoreApplication.
#pragma once

#include <memory>

#include "platform/Loop.h"

namespace platform {

std::unique_ptr<Loop> CreateQtLoop();

}  // namespace platform
