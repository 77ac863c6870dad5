// One OFD lock operation on one byte of a file, shared by the named mutexes
// and the file markers.  Not a public interface.
#pragma once

#include <errno.h>
#include <fcntl.h>

#include "platform/syscalls.h"

namespace QZPLAT {

// F_OFD_SETLK, F_OFD_SETLKW or F_OFD_GETLK with the lock type on one byte,
// over the system-call table and again after EINTR: the fcntl result
// (errno set on failure).
inline int LockByte(int fd, int cmd, short type, off_t byte) {
    struct flock lock = {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = byte;
    lock.l_len = 1;
    int rc;
    do {
        rc = g_sys.fcntl_lock(fd, cmd, &lock);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

}  // namespace QZPLAT
