/*
 * Keeps two string values under one registry key of the current user: a port name and the name of
 * a reset line. Reads check the text before handing it on and fall back to nothing or None; writes
 * report success as a bool.
 */
#include "window-win32/RememberedPort.h"

#include <windows.h>

#include "platform/PortNames.h"
#include "platform/win32/WideText.h"

namespace window_win32 {
namespace {

constexpr const wchar_t* kKey = L"Software\\Orba Monitor";
constexpr const wchar_t* kValue = L"Port";
constexpr const wchar_t* kResetLineValue = L"Reset Line";
constexpr DWORD kMaxChars = 300;

}  // namespace

std::optional<std::string> RememberedPort() {
    wchar_t text[kMaxChars + 1] = {};
    DWORD bytes = sizeof text - sizeof(wchar_t);
    if (::RegGetValueW(HKEY_CURRENT_USER, kKey, kValue, RRF_RT_REG_SZ, nullptr, text, &bytes) != ERROR_SUCCESS)
        return std::nullopt;
    const std::string port = platform::Narrow(text);
    // The text must still map to a device, since it may have been changed outside the program.
    if (!platform::PortDevice(port)) return std::nullopt;
    return port;
}

bool RememberPort(const std::string& port) {
    const std::wstring text = platform::Widen(port);
    if (text.size() > kMaxChars) return false;
    // REG_SZ data is counted in bytes with its terminator: "COM3" takes (4 + 1) * 2 = 10.
    const auto bytes = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
    return ::RegSetKeyValueW(HKEY_CURRENT_USER, kKey, kValue, REG_SZ, text.c_str(), bytes) == ERROR_SUCCESS;
}

console::ResetLine RememberedResetLine() {
    wchar_t text[8] = {};
    // A value too long for this small buffer makes the read fail, which gives None like a missing
    // one.
    DWORD bytes = sizeof text - sizeof(wchar_t);
    if (::RegGetValueW(HKEY_CURRENT_USER, kKey, kResetLineValue, RRF_RT_REG_SZ, nullptr, text, &bytes) != ERROR_SUCCESS)
        return console::ResetLine::None;
    return console::ParseResetLine(platform::Narrow(text)).value_or(console::ResetLine::None);
}

bool RememberResetLine(console::ResetLine line) {
    const std::wstring text = platform::Widen(std::string(console::ResetLineName(line)));
    const auto bytes = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
    return ::RegSetKeyValueW(HKEY_CURRENT_USER, kKey, kResetLineValue, REG_SZ, text.c_str(), bytes) == ERROR_SUCCESS;
}

}  // namespace window_win32
