#include "platform/linux/DeviceWay.h"

namespace platform {

const char* const kReusedNumberText =
    "is a pseudo-terminal under the lost one's number, not set up for this tool since the loss "
    "(point the device map at it again to use it)";

bool MayRetake(bool pseudoTerminal, const DeviceWay& atLastOpen, const DeviceWay& now) {
    if (!pseudoTerminal) return true;
    // No link at all: nothing could have been made anew.
    if (now.empty()) return false;
    return now != atLastOpen;
}

}  // namespace platform
