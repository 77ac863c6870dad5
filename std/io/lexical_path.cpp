// The absolute form of a path as text.
#include "lexical_path.h"

#include <windows.h>

#include <vector>

namespace QZSTD_IO {

std::wstring LexicalAbsolutePath(const std::wstring& wstrPath) {
    std::wstring wstrFull;
    if (wstrPath.empty() || wstrPath[0] != L'/') {
        // With no buffer, the call returns the size needed for the current folder.
        std::vector<wchar_t> vecBuffer(GetCurrentDirectoryW(0, nullptr) + 1);
        const DWORD dwLength =
            GetCurrentDirectoryW(static_cast<DWORD>(vecBuffer.size()), vecBuffer.data());
        wstrFull.assign(vecBuffer.data(), dwLength < vecBuffer.size() ? dwLength : 0);
        wstrFull += L'/';
    }
    wstrFull += wstrPath;
    std::vector<std::wstring> vecParts;
    size_t nStart = 0;
    // The bound includes the end of the text, where substr gives an empty part that is dropped.
    // "/a/./b/../c" leaves the parts "a" and "c", giving "/a/c".
    while (nStart <= wstrFull.size()) {
        size_t nEnd = wstrFull.find(L'/', nStart);
        if (nEnd == std::wstring::npos) {
            nEnd = wstrFull.size();
        }
        const std::wstring wstrPart = wstrFull.substr(nStart, nEnd - nStart);
        if (wstrPart == L"..") {
            // A ".." at the root has nothing to remove and is ignored, so "/../a" becomes "/a".
            if (!vecParts.empty()) {
                vecParts.pop_back();
            }
        } else if (!wstrPart.empty() && wstrPart != L".") {
            vecParts.push_back(wstrPart);
        }
        nStart = nEnd + 1;
    }
    std::wstring wstrResult;
    for (const std::wstring& wstrPart : vecParts) {
        wstrResult += L'/';
        wstrResult += wstrPart;
    }
    // No parts left means the root, the one result that ends in "/".
    return wstrResult.empty() ? L"/" : wstrResult;
}

bool IsSameOrInside(const std::wstring& wstrInner, const std::wstring& wstrOuter) {
    const std::wstring wstrIn = LexicalAbsolutePath(wstrInner);
    const std::wstring wstrOut = LexicalAbsolutePath(wstrOuter);
    if (wstrIn.compare(0, wstrOut.size(), wstrOut) != 0) {
        return false;
    }
    // For the outer path "/a/b", "/a/b/c" is inside but "/a/bc" only shares the prefix. The root
    // needs its own case because its "/" is already part of the prefix: in "/a" the character
    // after it is "a".
    return wstrIn.size() == wstrOut.size() || wstrOut == L"/" || wstrIn[wstrOut.size()] == L'/';
}

}  // namespace QZSTD_IO
