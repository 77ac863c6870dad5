// The Windows version the system reports, determined once.
#pragma once

#include <windows.h>

// Determines the version values on the first call (from the product version
// of kernel32's version resource, else from GetVersion); later calls return
// at once.  Two threads calling it at once compute the same values.
void QZSTD_InitOsVersion() noexcept;

// The values; 0 before QZSTD_InitOsVersion.
BYTE QZSTD_GetOsMajorVersion() noexcept;
BYTE QZSTD_GetOsMinorVersion() noexcept;
// major * 256 + minor
WORD QZSTD_GetOsVersion() noexcept;
WORD QZSTD_GetOsBuildNumber() noexcept;
