// Path texts.  Paths are native: the separator is "/" and there are no
// drives.
#pragma once

#include <string>

// Splits wstrPath into its folder (everything up to and including the last
// "/"), its file name and its extension (from the last "." of the file part,
// with the dot).  Parts missing from the path are empty.
void QZSTD_SplitPath(const std::wstring& wstrPath, std::wstring& wstrFolder, std::wstring& wstrName,
                     std::wstring& wstrExt);
