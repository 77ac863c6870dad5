// File-semaphore mirroring: lock files under the mirrored source folder are
// locked through a mirror under the local data root.  While the source
// folder is empty, nothing is mirrored.
#pragma once

#include <string>

namespace QZSTD_IO {

// The source folder in its canonical form (empty: no mirroring) and the
// destination folder.  Set once by the framework's start-up and read
// afterwards without a lock.
extern std::wstring g_wstrFileSemSrcMirrorDir;
extern std::wstring g_wstrFileSemDstMirrorDir;

// The path a semaphore on szwLckFile (neither null nor empty: QZSTD 1187
// "szwLckFile") locks, and whether it is a mirror.
std::wstring FileSemMirrorPath(const wchar_t* szwLckFile, bool& bMirrored);

}  // namespace QZSTD_IO
