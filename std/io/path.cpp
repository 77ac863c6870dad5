// Path texts.
#include "std/io/path.h"

void QZSTD_SplitPath(const std::wstring& wstrPath, std::wstring& wstrFolder, std::wstring& wstrName,
                     std::wstring& wstrExt) {
    const size_t nSlash = wstrPath.rfind(L'/');
    const size_t nNameStart = nSlash == std::wstring::npos ? 0 : nSlash + 1;
    const size_t nDot = wstrPath.rfind(L'.');
    const size_t nExtStart =
        nDot == std::wstring::npos || nDot < nNameStart ? wstrPath.size() : nDot;
    wstrFolder.assign(wstrPath, 0, nNameStart);
    wstrName.assign(wstrPath, nNameStart, nExtStart - nNameStart);
    wstrExt.assign(wstrPath, nExtStart, std::wstring::npos);
}
