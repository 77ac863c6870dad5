// Path texts: splitting, joining, the canonical form paths are compared in,
// trailing separators and the check of object names.  Paths are native: the
// separator is "/", there are no drives and no server names, and "\" is an
// ordinary character of a name.  None of these functions touches the file
// system.
#pragma once

#include <string>

#include "std/io/pathappend.h"

// Splits wstrPath into its folder (everything up to and including the last
// "/"), its file name and its extension (from the last "." of the file part,
// with the dot).  Parts missing from the path are empty.
void QZSTD_SplitPath(const std::wstring& wstrPath, std::wstring& wstrFolder, std::wstring& wstrName,
                     std::wstring& wstrExt);

namespace QZSTD_IO {

// The canonical form of a path for comparing and hashing, never for opening:
// upper-cased independently of the locale, every run of "/" reduced to one.
// szwName null is QZSTD 1187 "szwName".
std::wstring NormalizePath(const wchar_t* szwName);

// Removes every trailing "/" in place; a text of separators only becomes
// empty.
void RemoveTrailingSlashes(std::wstring& wstrPath);

// A copy that ends with "/" (appended unless the text is empty or already
// ends with one).  szwFullPath null is QZSTD 1187 "szwFullPath".
std::wstring AddTrailingSeparator(const wchar_t* szwFullPath);

}  // namespace QZSTD_IO

namespace QZSTD {

// Whether szwName may name an object the framework creates: false (with a
// level-1 trace) when it holds "*", "?", "\"", "<", ">" or "\", a control
// character, or U+FFFD (the mark of a name that was not valid UTF-8).  ":",
// "|" and "/" are allowed.  A null name is refused.
bool CheckFsObjectName(const wchar_t* szwName);

}  // namespace QZSTD
