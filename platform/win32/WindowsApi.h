// <windows.h> for code that also sees the platform interfaces: the system's header
// makes CreateFile, DefWindowProc and GetVersionEx macros for their W
// forms, which would rename the interface's calls of the same names. The
// W forms are called by their own names here.
#pragma once

#include <windows.h>

#undef CreateFile
#undef DefWindowProc
#undef GetVersionEx
