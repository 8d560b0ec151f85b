// The desktop's beep behind the Linux loop's MessageBeep. A program with a
// window hands it over (the Qt window: QApplication::beep), so the platform
// layer needs no GUI library and the programs without a window load none;
// without one the beep is silent, as there is no desktop to beep through.
#pragma once

namespace platform {

void SetDesktopBeep(void (*beep)());

}  // namespace platform
