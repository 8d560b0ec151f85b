/*
 * Splits the process's wide command line and narrows each argument; a failed split gives an empty
 * list.
 */
#include "platform/win32/CommandLine.h"

#include <windows.h>

#include <shellapi.h>

#include "platform/win32/WideText.h"

namespace platform {

std::vector<std::string> CommandLineArguments() {
    std::vector<std::string> args;
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    for (int i = 1; wide && i < count; ++i) args.push_back(Narrow(wide[i]));
    // One block holds the array and its strings.
    if (wide) LocalFree(wide);
    return args;
}

}  // namespace platform
