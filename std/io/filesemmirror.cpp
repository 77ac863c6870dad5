// File-semaphore mirroring.
#include "std/io/filesemmirror.h"

#include "std/io/io_guard.h"
#include "std/trc/trace.h"

namespace QZSTD_IO {

std::wstring g_wstrFileSemSrcMirrorDir;
std::wstring g_wstrFileSemDstMirrorDir;

std::wstring FileSemMirrorPath(const wchar_t* szwLckFile, bool& bMirrored) {
    CheckPathParam(szwLckFile, "szwLckFile");
    bMirrored = false;
    std::wstring wstrResult(szwLckFile);
    QZSTDTRC::Trace(5, L"QZSTD", L"%hs('%ls') returns '%ls'", "QZSTD_IO::FileSemMirrorPath",
                    szwLckFile, wstrResult.c_str());
    return wstrResult;
}

}  // namespace QZSTD_IO
