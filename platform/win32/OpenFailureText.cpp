#include "platform/win32/OpenFailureText.h"

#include <windows.h>

#include "platform/win32/WideText.h"

namespace platform {

std::string SystemMessage(std::uint32_t error) {
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
        0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = length > 0 && buffer ? std::wstring(buffer, length) : std::wstring();
    if (buffer) LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' || text.back() == L'.'))
        text.pop_back();
    return text.empty() ? "error " + std::to_string(error) : Narrow(text);
}

OpenFailure OpenErrorFailure(const std::string& device, std::uint32_t error) {
    using Kind = OpenFailure::Kind;
    const std::string message = SystemMessage(error);
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_NOT_READY:
        return {Kind::kAbsent, device + ": " + message};
    // A port is opened without sharing: another holder is the reason a
    // port that exists refuses.
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        return {Kind::kBusy, device + ": in use by another program (" + message + ")"};
    default:
        return {Kind::kOther, device + ": " + message};
    }
}

OpenFailure NotAPortFailure(const std::string& device, std::uint32_t error) {
    // A device that opens but fails every call is one whose hardware went
    // (Wine opens a mapped port whose path is gone this way too).
    const bool gone = error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_READY || error == ERROR_GEN_FAILURE ||
                      error == ERROR_DEVICE_NOT_CONNECTED || error == ERROR_BAD_COMMAND;
    return {gone ? OpenFailure::Kind::kAbsent : OpenFailure::Kind::kOther,
            device + ": does not answer as a serial port (" + SystemMessage(error) + ")"};
}

}  // namespace platform
