// Windows text interfaces of the platform layer: code-page conversions (the
// "ANSI code page" is UTF-8), locale-independent upper-casing, and the
// Windows-style wide formatting calls.
//
// wchar_t is 32 bits here: a "wide character" unit is one code point, so a
// character outside the BMP is one unit, not a surrogate pair.
#pragma once

#include <cstdarg>

#include "win/base.h"

#define CP_ACP 0u
#define CP_UTF8 65001u

#define MB_PRECOMPOSED 0x00000001u

extern "C" {

// The ANSI code page: always 65001 (UTF-8).
UINT GetACP(void);

// UTF-8 (CodePage CP_ACP or CP_UTF8) to wide text.  cbMultiByte -1 reads up
// to and including the terminator (counted in the result); cchWideChar 0
// asks for the size and writes nothing.  Invalid UTF-8 becomes U+FFFD.
// Returns the units written (or needed); 0 on failure with last error 122
// (buffer too small: what fits may have been written), 87 (another code
// page, a null or negative argument, cbMultiByte 0) or 1004 (dwFlags other
// than 0 or MB_PRECOMPOSED).
int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                        LPWSTR lpWideCharStr, int cchWideChar);

// Wide text to UTF-8 (CodePage CP_ACP or CP_UTF8); the same contract in
// bytes.  Lone surrogates and values above U+10FFFF become U+FFFD (3 bytes).
// A character is written whole or not at all.  lpDefaultChar and
// lpUsedDefaultChar must be null (87), as for UTF-8 on Windows; dwFlags must
// be 0 (1004).
int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                        LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar,
                        BOOL* lpUsedDefaultChar);

// Upper-cases cchLength units in place, independent of the process locale.
// Returns cchLength (0 for a null text).
DWORD CharUpperBuffW(LPWSTR lpsz, DWORD cchLength);

// Wide formatting with the Windows conversion rules (platform/wformat.h):
//
// _vsnwprintf / _snwprintf: write at most count units.  When the text is
// shorter than count, it is terminated and its length returned; when it is
// exactly count units, it is written without terminator and count returned;
// when longer, count units are written without terminator and -1 returned.
// A null buffer with count 0 returns the length the text needs.
int _vsnwprintf(wchar_t* buffer, size_t count, const wchar_t* format, va_list argptr);
int _snwprintf(wchar_t* buffer, size_t count, const wchar_t* format, ...);
// The length the formatted text needs, terminator not counted.
int _vscwprintf(const wchar_t* format, va_list argptr);
int _scwprintf(const wchar_t* format, ...);
// The text and its terminator must fit sizeOfBuffer units: then its length
// is returned.  Otherwise buffer[0] is set to 0 and -1 returned (errno ERANGE;
// EINVAL for a null buffer or format or a size of 0).
int vswprintf_s(wchar_t* buffer, size_t sizeOfBuffer, const wchar_t* format, va_list argptr);
int swprintf_s(wchar_t* buffer, size_t sizeOfBuffer, const wchar_t* format, ...);

}  // extern "C"
