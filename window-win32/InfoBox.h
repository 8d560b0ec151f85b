// The tool's message box: the information icon, the text, one default
// button with the caption given, centred on the screen. Modal: the thread's messages (the
// driver's timer among them) keep being handed out while it is open.
#pragma once

#include <windows.h>

#include <string>

void ShowInfoBox(HWND owner, const std::wstring& text, const std::wstring& title, const std::wstring& button);
