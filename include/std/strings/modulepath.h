// The path and folder of the running executable.
#pragma once

#include <string>

// The full path of the executable, whatever its length.  Win32 failures are
// thrown as Win32 errors.
std::wstring QZOS_GetModuleFileName();
// The folder of the executable, with its trailing separator.
std::wstring QZOS_GetModuleDirectory();
// The same, or "./" when the executable's path or its folder cannot be
// had.  Never fails.
std::wstring QZOS_GetModuleDirectory2();
