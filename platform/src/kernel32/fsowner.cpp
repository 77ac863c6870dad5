// Owner and mode of a path, and the effective user.
#include "platform/fsowner.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "file_internal.h"
#include "platform/syscalls.h"

namespace QZPLAT {

// Uses stat, so a symbolic link reports its target's owner and mode. Both outputs stay unwritten
// unless stat succeeds; a regular file's 0100644 is returned as 0644.
BOOL GetFileOwnerAndMode(LPCWSTR szwPath, DWORD* pdwOwnerUid, DWORD* pdwMode) {
    if (pdwOwnerUid == nullptr || pdwMode == nullptr) return FailWith(ERROR_INVALID_PARAMETER);
    const std::string strPath = PathArg(szwPath);
    if (strPath.empty()) return FailWith(ERROR_PATH_NOT_FOUND);
    struct stat st;
    if (g_sys.stat(strPath.c_str(), &st) != 0) {
        // Saved at once, since a later call may overwrite errno.
        const int nError = errno;
        // ENOENT doesn't tell a missing file from a missing parent.
        return FailWith(nError == ENOENT ? MissingPathError(AT_FDCWD, strPath)
                                         : Win32FromErrno(nError));
    }
    *pdwOwnerUid = static_cast<DWORD>(st.st_uid);
    *pdwMode = static_cast<DWORD>(st.st_mode & 07777);
    return TRUE;
}

DWORD GetEffectiveUserId() { return static_cast<DWORD>(g_sys.geteuid()); }

}  // namespace QZPLAT
