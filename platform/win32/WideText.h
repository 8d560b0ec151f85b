// UTF-8, as the rest of the program speaks it, to and from the UTF-16 of the
// Win32 calls.
#pragma once

#include <string>
#include <string_view>

namespace platform {

std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);

}  // namespace platform
