// File handles: CreateFileW with share modes, reading and writing, the file
// pointer, size and end of file, flushing, closing and deleting.
#include <errno.h>
#include <fcntl.h>

#include "file_internal.h"
#include "platform/syscalls.h"

namespace QZPLAT {

BOOL FileObject::OnClose() {
    std::string strDelete;
    if (InodeRemoveHandle(m_key, &strDelete)) {
        // Delete-on-close: only while the path still names this file.
        struct stat st;
        if (g_sys.lstat(strDelete.c_str(), &st) == 0 && KeyOf(st) == m_key) {
            g_sys.unlink(strDelete.c_str());
        }
    }
    if (g_sys.close(m_fd) != 0) {
        SetLastErrorFromErrno(errno);
        return FALSE;
    }
    return TRUE;
}

}  // namespace QZPLAT
