// System message texts and local memory of the platform layer.
//
// FormatMessageW knows the system codes only: every Win32 code the layer
// produces and those the framework's error mapping names, each with an
// English text of the layer's own that ends in "\r\n" as Windows' texts do.
#pragma once

#include <cstdarg>

#include "win/base.h"

#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100u
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200u
#define FORMAT_MESSAGE_FROM_STRING 0x00000400u
#define FORMAT_MESSAGE_FROM_HMODULE 0x00000800u
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000u
#define FORMAT_MESSAGE_ARGUMENT_ARRAY 0x00002000u
#define FORMAT_MESSAGE_MAX_WIDTH_MASK 0x000000FFu

#define ERROR_MR_MID_NOT_FOUND 317L

extern "C" {

// The text of a system code (FORMAT_MESSAGE_FROM_SYSTEM; any other source is
// refused with last error 87).  Our texts hold no inserts, so Arguments is
// never read.  The language is ignored: the texts are English.
//   FORMAT_MESSAGE_ALLOCATE_BUFFER: lpBuffer is really an LPWSTR* that
//   receives a buffer to free with LocalFree (nSize is the least size).
//   Otherwise the text goes into lpBuffer of nSize units (122 when short).
// Returns the length without the terminator; 0 with last error 317 for a
// code without a text.
DWORD FormatMessageW(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId,
                     LPWSTR lpBuffer, DWORD nSize, va_list* Arguments);

// Frees memory the layer handed out as local memory (FormatMessageW's
// buffers; it comes from malloc).  Null on success, also for null.
HLOCAL LocalFree(HLOCAL hMem);

}  // extern "C"
