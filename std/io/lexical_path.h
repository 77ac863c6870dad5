// The absolute form of a path as text, for the checks that keep a copy out
// of its own source and a deletion off a root folder.  Not a public
// interface.
#pragma once

#include <string>

namespace QZSTD_IO {

// wstrPath made absolute against the current folder, with "." and ".."
// resolved as text and runs of "/" collapsed; no trailing "/" except for
// the root itself.  Links are not looked at, so a ".." after a link may name
// another folder than the system would.
std::wstring LexicalAbsolutePath(const std::wstring& wstrPath);

// Whether wstrInner names wstrOuter or something inside it, by that form.
bool IsSameOrInside(const std::wstring& wstrInner, const std::wstring& wstrOuter);

}  // namespace QZSTD_IO
