// Environment, current folder, command line, modules and the OS version of
// the platform layer.
//
// Lengths and sizes count WCHAR units (wchar_t, 32 bits here).  Environment
// names are looked up without regard to case, as on Windows: an entry with
// exactly the name asked for wins, else the first entry whose name matches
// ignoring case.  Text from the environment and from argv that is not valid
// UTF-8 reads with U+FFFD in its place.
#pragma once

#include <string>

#include "win/base.h"

typedef WCHAR* LPWCH;
typedef UINT* PUINT;
typedef INT_PTR(WINAPI* FARPROC)(void);

extern "C" {

// --- Environment ------------------------------------------------------------

// The environment as one block of "name=value" strings, each ending in a
// zero, the block ending in an empty string.  Empty entries are left out.
// Null with last error 8 when memory runs out.  Free it with
// FreeEnvironmentStringsW.
LPWCH GetEnvironmentStringsW(void);
BOOL FreeEnvironmentStringsW(LPWCH penv);

// The value of a variable.  Fits (length + 1 <= nSize): the length without
// the terminator.  Does not fit: the size needed, terminator included, and
// the buffer is left alone.  Missing: 0 with last error 203; an empty value
// gives 0 with last error 0.
DWORD GetEnvironmentVariableW(LPCWSTR lpName, LPWSTR lpBuffer, DWORD nSize);

// Replaces each %name% by the variable's value.  An unknown name stays as it
// is, "%" and all, and so does a "%" without a closing one; "%%" is two
// percent signs.  ALLUSERSPROFILE, when the environment has none, is the
// known folder: <root>/ProgramData under a platform root, else /var/lib.
// Returns the size of the result with its terminator; when that is larger
// than nSize the buffer receives an empty text (when it has room for one)
// rather than a cut result.  0 with last error 87 for a null source.
DWORD ExpandEnvironmentStringsW(LPCWSTR lpSrc, LPWSTR lpDst, DWORD nSize);

// $TMPDIR (ignored in a process started with raised privileges), else
// <root>/tmp/ under a platform root (created when missing), else /tmp/;
// always with a trailing '/'.  Fits: the length; else the size needed with
// the terminator.
DWORD GetTempPathW(DWORD nBufferLength, LPWSTR lpBuffer);

// The current folder, without a trailing '/'.  Fits: the length; else the
// size needed with the terminator.  0 with the last error on failure.
DWORD GetCurrentDirectoryW(DWORD nBufferLength, LPWSTR lpBuffer);

// --- Command line and modules ----------------------------------------------

// The process's command line, rebuilt from its argv so that the Windows
// splitting rules give back the same arguments (argv[0] is quoted when it
// holds a blank or starts with a double quote; a double quote inside a
// quoted argv[0] cannot be expressed and is left out).  Built once; the text
// lives as long as the process.
LPWSTR GetCommandLineW(void);

// The module handles the layer knows: null gives the executable,
// "kernel32" / "kernel32.dll" (any case) the layer's kernel32, which is
// linked into the executable; any other name, a shared library the process
// has already loaded under that file name ("libcurl.so.4"), never loading
// one and, as on Windows, adding no reference.  Anything else: null with
// last error 126.
HMODULE GetModuleHandleW(LPCWSTR lpModuleName);

// The path of the executable (/proc/self/exe) for the executable and for
// kernel32.  Fits: the length.  Cut: nSize - 1 units and a terminator,
// nSize returned, last error 122.  Unknown module: 0 with last error 126.
DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize);

// The kernel32 exports looked up at run time, or a symbol of a loaded shared
// library.  A name the module does not export: null with last error 127.
FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName);

// There is no library search path to harden on Linux: both succeed and do
// nothing.
BOOL SetDefaultDllDirectories(DWORD DirectoryFlags);
BOOL SetDllDirectoryW(LPCWSTR lpPathName);

// --- OS version ---------------------------------------------------------------
// The layer reports Windows 10.0, build 0.

// Low byte the major version, next byte the minor one, high word the build.
DWORD GetVersion(void);

#define VER_PLATFORM_WIN32_NT 2

typedef struct _OSVERSIONINFOW {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    WCHAR szCSDVersion[128];
} OSVERSIONINFOW, *POSVERSIONINFOW, *LPOSVERSIONINFOW;

typedef struct _OSVERSIONINFOEXW {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    WCHAR szCSDVersion[128];
    WORD wServicePackMajor;
    WORD wServicePackMinor;
    WORD wSuiteMask;
    BYTE wProductType;
    BYTE wReserved;
} OSVERSIONINFOEXW, *POSVERSIONINFOEXW, *LPOSVERSIONINFOEXW;

// dwOSVersionInfoSize must be the size of one of the two structures (else
// FALSE with last error 122).
BOOL GetVersionExW(LPOSVERSIONINFOW lpVersionInformation);

// --- Version resources ------------------------------------------------------
// Files carry no version resource here: every call fails with last error
// 1813, so callers take their fall-back.

typedef struct tagVS_FIXEDFILEINFO {
    DWORD dwSignature;
    DWORD dwStrucVersion;
    DWORD dwFileVersionMS;
    DWORD dwFileVersionLS;
    DWORD dwProductVersionMS;
    DWORD dwProductVersionLS;
    DWORD dwFileFlagsMask;
    DWORD dwFileFlags;
    DWORD dwFileOS;
    DWORD dwFileType;
    DWORD dwFileSubtype;
    DWORD dwFileDateMS;
    DWORD dwFileDateLS;
} VS_FIXEDFILEINFO;

DWORD GetFileVersionInfoSizeW(LPCWSTR lptstrFilename, LPDWORD lpdwHandle);
BOOL GetFileVersionInfoW(LPCWSTR lptstrFilename, DWORD dwHandle, DWORD dwLen, LPVOID lpData);
BOOL VerQueryValueW(LPCVOID pBlock, LPCWSTR lpSubBlock, LPVOID* lplpBuffer, PUINT puLen);

}  // extern "C"

namespace QZPLAT {

// The folder the Windows design names "%WINDIR%\Temp": <root>/tmp under a
// platform root (created when missing), else /var/tmp; no trailing '/'.
// Files the framework creates there must be opened with the safe-open rules
// (see _wfopen).
std::wstring GetWindowsTempFolder();

}  // namespace QZPLAT
