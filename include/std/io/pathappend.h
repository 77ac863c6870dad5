// Joining a folder and a name.  The separator is '/'; a folder that is empty
// or already ends in '/' gets none added.
#pragma once

#include <string>

// out := szwDir, '/' when szwDir is not empty and does not end in '/', then
// szwName.  Returns true.
bool QZSTD_PathAppend(const std::wstring& wstrDir, const std::wstring& wstrName,
                      std::wstring& wstrOut);

namespace QZSTD {

// The same join, returning the new path.
std::wstring CombinePath(const std::wstring& wstrDir, const std::wstring& wstrName);

}  // namespace QZSTD
