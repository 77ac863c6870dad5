// The executable's path and folder.
#include "std/strings/modulepath.h"

#include <windows.h>

#include "std/base/guardbuf.h"
#include "std/err/error.h"
#include "std/err/throw.h"
#include "std/io/path.h"
#include "std/win32/osversion.h"

namespace {

// The buffer's first cch units as the path; the caller throws when it is
// cut.
DWORD ReadModuleFileName(GuardedMemBuffer<wchar_t>& buffer, size_t cch) {
    if (buffer.Allocate(cch) == nullptr) {
        QZERR_throwError(L"QZSTD", QZERR::c_nStdNoMemory, nullptr);
    }
    const DWORD cchResult = GetModuleFileNameW(nullptr, buffer.GetData(), static_cast<DWORD>(cch));
    // Zero means failure; the last error must be read before another call can change it.
    if (cchResult == 0) {
        QZSTD_ThrowLastErrorNoMap();
    }
    return cchResult;
}

}  // namespace

std::wstring QZOS_GetModuleFileName() {
    GuardedMemBuffer<wchar_t> bufResult;
    size_t cch = MAX_PATH;
    DWORD cchResult = ReadModuleFileName(bufResult, cch);
    QZSTD_InitOsVersion();
    if (QZSTD_GetOsMajorVersion() >= 6) {
        // A result equal to the buffer size means the path was cut. The size doubles, 260, 520,
        // 1040, until the length, which leaves out the terminator, is smaller.
        while (cchResult == cch) {
            cch *= 2;
            cchResult = ReadModuleFileName(bufResult, cch);
        }
    }
    // Below version 6 there is no retry, and a cut path may lack its terminator, so this check has
    // to come before the buffer is read as a string.
    QZSTD_CHECK(bufResult.IfZeroTerminated());
    return std::wstring(bufResult.GetData());
}

std::wstring QZOS_GetModuleDirectory() {
    std::wstring wstrFolder;
    std::wstring wstrName;
    std::wstring wstrExt;
    QZSTD_SplitPath(QZOS_GetModuleFileName(), wstrFolder, wstrName, wstrExt);
    return wstrFolder;
}

// Turns a thrown error or an empty folder into "./", so the caller gets a prefix it can put before
// a file name.
std::wstring QZOS_GetModuleDirectory2() {
    std::wstring wstrFolder;
    const QZSTD::CAutoPtr<QZERR::Error> pError =
        QZERR_CatchErrors([&] { wstrFolder = QZOS_GetModuleDirectory(); });
    return pError || wstrFolder.empty() ? std::wstring(L"./") : wstrFolder;
}
