// The positional message-template formatter of the framework: the %1-style
// templates of error messages and localised texts.
//
//   %1 .. %99, %N!s!   argument N (counting from 1); "?" when N exceeds the
//                      argument count; a null argument is empty text
//   %N!x! (x not s)    the reference is dropped and "x!" is copied
//   %% %. %! %blank    the character itself
//   %n                 a line feed
//   %0                 ends the text there
//   a "%" before any other character (or the end) is dropped
//
// Only two digits belong to a number: %123 is argument 12 followed by "3".
// Arguments are inserted as they stand, never read as templates.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Formats szwTemplate (null or empty: "<Missed format string>") with
// nArgs arguments (0xFFFFFFFF: up to the first null entry) into a new
// framework string in *ppResult, which the caller frees with
// QZSTD_FreeWString.  Returns true.
bool QZSTD_FormatTemplate(const wchar_t* szwTemplate, const wchar_t* const* ppArgs, uint32_t nArgs,
                          wchar_t** ppResult);

// QZSTD_FormatTemplate's text as a std::wstring, without a framework string:
// usable at any time, also while the framework heap does not exist.
std::wstring QZSTD_FormatTemplateText(const wchar_t* szwTemplate, const wchar_t* const* ppArgs,
                                      uint32_t nArgs);

// QZSTD_FormatTemplate with the arguments of the vector, as a std::wstring.
std::wstring FormatMessageArgs(const std::wstring& wstrTemplate,
                               const std::vector<std::wstring>& vecArgs);
