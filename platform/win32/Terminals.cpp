#include "platform/Terminals.h"

#include "platform/win32/WindowsApi.h"

namespace platform {
namespace {

HANDLE Handle(StandardStream stream) {
    switch (stream) {
    case StandardStream::Input: return GetStdHandle(STD_INPUT_HANDLE);
    case StandardStream::Output: return GetStdHandle(STD_OUTPUT_HANDLE);
    case StandardStream::Error: return GetStdHandle(STD_ERROR_HANDLE);
    }
    return nullptr;
}

// A console answers for its mode; a pipe, a file or NUL does not.
bool ConsoleMode(HANDLE handle, DWORD& mode) {
    return handle && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

}  // namespace

bool IsTerminal(StandardStream stream) {
    DWORD mode = 0;
    return ConsoleMode(Handle(stream), mode);
}

// Windows 10 and later take them once asked; an older console refuses.
bool TakesEscapes(StandardStream stream) {
    HANDLE handle = Handle(stream);
    DWORD mode = 0;
    return ConsoleMode(handle, mode) && SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

std::size_t Columns(StandardStream stream, std::size_t otherwise) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(Handle(stream), &info) && info.srWindow.Right >= info.srWindow.Left)
        return static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1);
    return otherwise;
}

}  // namespace platform
