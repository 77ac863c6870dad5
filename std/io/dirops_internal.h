// The removal cores of QZSTD_RemoveDirectory and QZSTD_Unlink3, shared with
// the recursive deletion, which removes entries relative to an open folder.
// Not a public interface.
#pragma once

#include <windows.h>

#include <functional>

namespace QZSTD_IO {

// Removes a folder with fnRetryLoop, one run of the retry loop over the
// removal that returns 0 or its Win32 error.  A folder that is not empty
// (145) gets a wait of about a second on the shutdown event and one more
// run.  True when removed, false when it did not exist (2, 3); any other
// result is thrown without mapping.  Errors carry template 7 with szwDir.
bool RemoveDirectoryRetried(const wchar_t* szwDir, const std::function<DWORD()>& fnRetryLoop);

// Deletes a file with fnRetryLoop (as above).  True when deleted; false
// when it did not exist or, without bThrow, on any failure; with bThrow
// other failures are thrown without mapping.  Errors carry template 6 with
// szwFileName.
bool UnlinkRetried(const wchar_t* szwFileName, bool bThrow,
                   const std::function<DWORD()>& fnRetryLoop);

}  // namespace QZSTD_IO
