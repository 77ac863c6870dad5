// Joining a folder and a name.
#include "std/io/pathappend.h"

namespace QZSTD {

// An empty folder gives the bare name, so a relative name stays relative. Only the folder's end is
// looked at: "/a" and "/b" give "/a//b".
std::wstring CombinePath(const std::wstring& wstrDir, const std::wstring& wstrName) {
    std::wstring wstrPath;
    wstrPath.reserve(wstrDir.size() + 1 + wstrName.size());
    wstrPath = wstrDir;
    if (!wstrPath.empty() && wstrPath.back() != L'/') {
        wstrPath.push_back(L'/');
    }
    wstrPath += wstrName;
    return wstrPath;
}

}  // namespace QZSTD

// The result is true for every input. wstrOut may be one of the inputs, as the joined text is
// complete before it is assigned.
bool QZSTD_PathAppend(const std::wstring& wstrDir, const std::wstring& wstrName,
                      std::wstring& wstrOut) {
    wstrOut = QZSTD::CombinePath(wstrDir, wstrName);
    return true;
}
