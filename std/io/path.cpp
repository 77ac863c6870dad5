// Path texts.
#include "std/io/path.h"

#include <windows.h>

#include "std/err/throw.h"
#include "std/trc/trace.h"

// Cuts the path at the last "/" and the last "." of the name, so the three parts joined again give
// the path. The folder keeps its "/" and the extension its ".". No output may be the same string
// as wstrPath, since the first assign would change it before the others read it.
void QZSTD_SplitPath(const std::wstring& wstrPath, std::wstring& wstrFolder, std::wstring& wstrName,
                     std::wstring& wstrExt) {
    const size_t nSlash = wstrPath.rfind(L'/');
    const size_t nNameStart = nSlash == std::wstring::npos ? 0 : nSlash + 1;
    const size_t nDot = wstrPath.rfind(L'.');
    // A dot before the name belongs to a folder: in "/a.b/c" the dot is at 2 and the name starts
    // at 5, so the extension starts at 6, the end, and is empty.
    const size_t nExtStart =
        nDot == std::wstring::npos || nDot < nNameStart ? wstrPath.size() : nDot;
    wstrFolder.assign(wstrPath, 0, nNameStart);
    wstrName.assign(wstrPath, nNameStart, nExtStart - nNameStart);
    wstrExt.assign(wstrPath, nExtStart, std::wstring::npos);
}

namespace QZSTD_IO {

// Gives a text for comparing paths, not for opening files, as the upper-casing may name another
// file on a case-sensitive system. "." and ".." stay as they are, and so does a single trailing
// "/".
std::wstring NormalizePath(const wchar_t* szwName) {
    if (szwName == nullptr) {
        QZSTD_ThrowBadParam("szwName");
    }
    std::wstring wstrUpper(szwName);
    if (!wstrUpper.empty()) {
        CharUpperBuffW(wstrUpper.data(), static_cast<DWORD>(wstrUpper.size()));
    }
    std::wstring wstrResult;
    wstrResult.reserve(wstrUpper.size() + wstrUpper.size() / 2);
    for (const wchar_t ch : wstrUpper) {
        // Looks at the last character kept, not the last one read, so a run of any length shrinks
        // to one "/".
        if (ch == L'/' && !wstrResult.empty() && wstrResult.back() == L'/') {
            continue;
        }
        wstrResult.push_back(ch);
    }
    QZSTDTRC::Trace(QZSTDTRC::c_nLevelFull, L"QZSTD", L"%hs('%ls') returns '%ls'",
                    "QZSTD_IO::NormalizePath", szwName, wstrResult.c_str());
    return wstrResult;
}

// Text made only of "/" has no other character to stop at and becomes empty, so the root "/" turns
// into "".
void RemoveTrailingSlashes(std::wstring& wstrPath) {
    const size_t nLast = wstrPath.find_last_not_of(L'/');
    wstrPath.erase(nLast == std::wstring::npos ? 0 : nLast + 1);
}

std::wstring AddTrailingSeparator(const wchar_t* szwFullPath) {
    if (szwFullPath == nullptr) {
        QZSTD_ThrowBadParam("szwFullPath");
    }
    std::wstring wstrPath(szwFullPath);
    // An empty path stays empty, since adding "/" would turn it into the root.
    if (!wstrPath.empty() && wstrPath.back() != L'/') {
        wstrPath.push_back(L'/');
    }
    return wstrPath;
}

}  // namespace QZSTD_IO

namespace QZSTD {
namespace {

// "/" is not refused, so a whole path can be checked as well as a single name.
bool IsRefusedNameChar(wchar_t ch) {
    switch (ch) {
        case L'*':
        case L'?':
        case L'"':
        case L'<':
        case L'>':
        case L'\\':
        case L'\uFFFD':
            return true;
        default:
            // The C0 and C1 control characters and DEL.
            return ch < 0x20 || (ch >= 0x7F && ch <= 0x9F);
    }
}

}  // namespace

// Null is refused without a trace, while an empty name passes because the loop finds nothing to
// refuse.
bool CheckFsObjectName(const wchar_t* szwName) {
    if (szwName == nullptr) {
        return false;
    }
    for (const wchar_t* p = szwName; *p != L'\0'; ++p) {
        if (IsRefusedNameChar(*p)) {
            QZSTDTRC::Trace(QZSTDTRC::c_nLevelSummary, L"QZSTD",
                            L"%hs: invalid FS object name '%ls'", "QZSTD::CheckFsObjectName",
                            szwName);
            return false;
        }
    }
    return true;
}

}  // namespace QZSTD
