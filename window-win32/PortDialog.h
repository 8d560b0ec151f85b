// "Port…" from the window's system menu: the ports this machine has, one
// line each as --list gives them, listed again every second while the
// dialog is open (adapters come and go); modal, in the system's controls.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

namespace window_win32 {

// The window's class name, for a test program's FindWindowW.
inline constexpr const wchar_t* kPortDialogClass = L"OrbaPortDialog";

// The chosen port's name (as --port takes it), or nothing when cancelled.
// The port's polling goes on meanwhile: this loop dispatches its timer.
std::optional<std::string> ChoosePortDialog(HWND owner);

}  // namespace window_win32
