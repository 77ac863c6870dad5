// File handles: CreateFileW with share modes, reading and writing, the file
// pointer, size and end of file, flushing, closing and deleting.
//
// Share modes are enforced between our handles, in this process and in
// others, with OFD locks on marker bytes far beyond any real file data.  A
// handle holds a read lock on a marker for each access it has (read, write,
// delete) and for each share it denies.  An open
//   1. opens the file (a write-only request opens O_RDWR, since read locks
//      need read access),
//   2. takes its own markers,
//   3. tests the markers that conflict with it (the "denies" marker of each
//      access it wants, the "has" marker of each share it denies) with
//      F_OFD_GETLK, and fails with 32 on a conflict,
//   4. checks that the path still names the inode it opened, and starts
//      again if not.
// Taking before testing makes two racing openers see each other (both may
// fail, never both succeed); the inode check last catches a file deleted and
// re-created between the open and the markers.  DeleteFileW holds its
// "has delete" marker across its test and its unlink, so nobody can open the
// file without delete sharing in between.  It also holds a "deleting"
// marker that excludes other deleters of the same file: a name is unlinked,
// not an inode, so of two deleters that both checked one file the second
// would otherwise remove the name of a file created after the first.
// Locks of one open file description never conflict with each other, so a
// handle's own markers never count against it.  A rename takes the same
// markers as a deleter on its source and on the target it replaces, and a
// copy on the target it replaces.  An open without read, write or delete
// access takes no part: it neither takes markers nor tests them.
//
// One more marker guards file sections: every file section holds a read
// lock on the "mapped" marker through its own descriptor, and every
// shrinking of a file (TRUNCATE_EXISTING, CREATE_ALWAYS over it,
// SetEndOfFile below the size) takes it as a write lock for the time of its
// truncation, so a file is never shrunk under another process's view (which
// would raise SIGBUS there).
#include <errno.h>
#include <fcntl.h>
#include <limits.h>

#include "file_internal.h"
#include "ofd_lock.h"
#include "platform/readfull.h"
#include "platform/syscalls.h"

namespace QZPLAT {
namespace {

// Marker bytes: c_nMarkerBase + bit index.  "Has" markers are bits 0-2 (read,
// write, delete), "denies" markers bits 3-5, in the order of the
// FILE_SHARE_* bits; bit 6 is the "deleting" marker.
constexpr off_t c_nMarkerBase = 0x7FFFFFFF00000000LL;
constexpr int c_nMarkerCount = 7;
constexpr unsigned c_nShareBits = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr unsigned c_nDeleteAccess = FILE_SHARE_DELETE;  // the "has delete" bit
constexpr unsigned c_nDeletingMarker = 1u << 6;
constexpr off_t c_nMappedMarker = c_nMarkerBase + c_nMarkerCount;

// The markers a handle holds, and the markers whose holders conflict with
// it, for its access bits (FILE_SHARE_* layout) and its share mode; none
// for a handle without access.
unsigned OwnMarkers(unsigned access, DWORD share) {
    return access == 0 ? 0 : access | ((~share & c_nShareBits) << 3);
}
unsigned ConflictMarkers(unsigned access, DWORD share) {
    return access == 0 ? 0 : (access << 3) | (~share & c_nShareBits);
}

// Applies F_OFD_SETLK (read lock) or F_OFD_GETLK (write-lock probe) to each
// run of consecutive markers in the set.  Returns 1 when a probe found a
// conflicting lock, 0 when not, -1 with errno on failure.
int ForEachRun(int fd, unsigned set, bool bTest) {
    for (int bit = 0; bit < c_nMarkerCount;) {
        if ((set & (1u << bit)) == 0) {
            ++bit;
            continue;
        }
        int end = bit;
        while (end < c_nMarkerCount && (set & (1u << end)) != 0) ++end;
        struct flock lock = {};
        lock.l_type = bTest ? F_WRLCK : F_RDLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = c_nMarkerBase + bit;
        lock.l_len = end - bit;
        if (g_sys.fcntl_lock(fd, bTest ? F_OFD_GETLK : F_OFD_SETLK, &lock) != 0) return -1;
        if (bTest && lock.l_type != F_UNLCK) return 1;
        bit = end;
    }
    return 0;
}

// Takes the own markers, then tests the conflicting ones: 0, or the Win32
// error.
DWORD TakeAndTestMarkers(int fd, unsigned own, unsigned conflict) {
    if (ForEachRun(fd, own, false) != 0) {
        return errno == EAGAIN || errno == EACCES ? ERROR_SHARING_VIOLATION : Win32FromErrno(errno);
    }
    int rc = ForEachRun(fd, conflict, true);
    if (rc < 0) return Win32FromErrno(errno);
    return rc > 0 ? ERROR_SHARING_VIOLATION : ERROR_SUCCESS;
}

// The markers of a deleter: delete access with full sharing, refused while
// a handle denies delete or another deleter is at work.
DWORD TakeAndTestDeleteMarkers(int fd) {
    return TakeAndTestMarkers(fd, OwnMarkers(c_nDeleteAccess, c_nShareBits) | c_nDeletingMarker,
                              ConflictMarkers(c_nDeleteAccess, c_nShareBits) | c_nDeletingMarker);
}

// Truncates the file open on fd to cb bytes unless a section of it exists:
// in this process (counted, since a section may share the handle's open
// file description) or in another (the "mapped" marker).  0 or the Win32
// error (1224 while a section exists).
DWORD ShrinkFile(int fd, InodeKey key, off_t cb) {
    if (InodeHasSections(key)) return ERROR_USER_MAPPED_FILE;
    // A descriptor that cannot take a write lock cannot truncate either:
    // ftruncate gives its own error then.
    const bool bLocked = LockByte(fd, F_OFD_SETLK, F_WRLCK, c_nMappedMarker) == 0;
    if (!bLocked && (errno == EAGAIN || errno == EACCES)) return ERROR_USER_MAPPED_FILE;
    const int rc = g_sys.ftruncate(fd, cb);
    const int err = errno;
    if (bLocked) LockByte(fd, F_OFD_SETLK, F_UNLCK, c_nMappedMarker);
    return rc == 0 ? ERROR_SUCCESS : Win32FromErrno(err);
}

// How often an open or a delete starts again because the path was
// replaced under it, before it gives up with 32.
constexpr int c_nMaxRestarts = 100;

// Whether the path (without following a final link when bNoFollow) still
// names the file open on fd (whose stat data is st).
bool StillNames(int dirfd, const std::string& strPath, bool bNoFollow, const struct stat& st) {
    struct stat now;
    int rc =
        bNoFollow ? LstatAt(dirfd, strPath.c_str(), &now) : StatAt(dirfd, strPath.c_str(), &now);
    return rc == 0 && KeyOf(now) == KeyOf(st);
}

struct OpenRequest {
    int dirfd = AT_FDCWD;
    std::string strPath;
    int nFlags = 0;       // O_RDONLY / O_RDWR and modifiers, without creation flags
    unsigned access = 0;  // FILE_SHARE_* layout: read, write, delete
    DWORD dwShare = 0;
    DWORD dwDisposition = OPEN_EXISTING;
};

struct OpenResult {
    int fd = -1;
    struct stat st;
    bool bExisted = true;
};

DWORD OpenError(int err, const OpenRequest& req) {
    if (err == ENOENT) return MissingPathError(req.dirfd, req.strPath);
    if (err == EEXIST) return ERROR_FILE_EXISTS;
    return Win32FromErrno(err);
}

// One open of the path by the disposition, without the share protocol.
// Returns the descriptor, or -1 with errno; ENOENT/EEXIST races between
// "exists" and "create" are retried by the caller.
int OpenByDisposition(const OpenRequest& req, bool* pbExisted, int* pnRaces) {
    const char* path = req.strPath.c_str();
    constexpr mode_t c_nMode = 0666;
    for (;;) {
        bool bCreateFirst = req.dwDisposition == CREATE_NEW || req.dwDisposition == CREATE_ALWAYS;
        bool bMayCreate = bCreateFirst || req.dwDisposition == OPEN_ALWAYS;
        if (bCreateFirst) {
            int fd = OpenAt(req.dirfd, path, req.nFlags | O_CREAT | O_EXCL, c_nMode);
            if (fd >= 0 || errno != EEXIST || req.dwDisposition == CREATE_NEW) {
                *pbExisted = fd < 0;
                return fd;
            }
        }
        int fd = OpenAt(req.dirfd, path, req.nFlags, 0);
        if (fd >= 0 || errno != ENOENT || !bMayCreate) {
            *pbExisted = true;
            return fd;
        }
        if (!bCreateFirst) {
            fd = OpenAt(req.dirfd, path, req.nFlags | O_CREAT | O_EXCL, c_nMode);
            if (fd >= 0 || errno != EEXIST) {
                *pbExisted = false;
                return fd;
            }
        }
        // Created or deleted by someone else in between: try again.
        if (++*pnRaces > c_nMaxRestarts) {
            errno = EBUSY;
            return -1;
        }
    }
}

// Opens a regular file under the share protocol.  Returns the Win32 error
// (0 on success, with the result filled in).
DWORD OpenShared(const OpenRequest& req, OpenResult* pResult) {
    bool bNoFollow = (req.nFlags & O_NOFOLLOW) != 0;
    int nRestarts = 0;
    for (;;) {
        bool bExisted = true;
        int fd = OpenByDisposition(req, &bExisted, &nRestarts);
        if (fd < 0) return OpenError(errno, req);
        struct stat st;
        if (g_sys.fstat(fd, &st) != 0) {
            DWORD dw = Win32FromErrno(errno);
            CloseQuietly(fd);
            return dw;
        }
        if (!S_ISREG(st.st_mode)) {
            CloseQuietly(fd);
            return S_ISDIR(st.st_mode) ? ERROR_ACCESS_DENIED : ERROR_BAD_UNIT;
        }
        DWORD dw = TakeAndTestMarkers(fd, OwnMarkers(req.access, req.dwShare),
                                      ConflictMarkers(req.access, req.dwShare));
        if (dw != ERROR_SUCCESS) {
            CloseQuietly(fd);
            return dw;
        }
        if (StillNames(req.dirfd, req.strPath, bNoFollow, st)) {
            pResult->fd = fd;
            pResult->st = st;
            pResult->bExisted = bExisted;
            return ERROR_SUCCESS;
        }
        CloseQuietly(fd);
        if (++nRestarts > c_nMaxRestarts) return ERROR_SHARING_VIOLATION;
    }
}

std::shared_ptr<FileObject> FileOf(HANDLE h) {
    std::shared_ptr<FileObject> pFile = LookupHandle<FileObject>(h);
    if (!pFile) SetLastError(ERROR_INVALID_HANDLE);
    return pFile;
}

// Moves the file pointer; the target is checked before anything moves.
BOOL MovePointer(const FileObject& file, int64_t distance, DWORD dwMethod, bool b32Bit,
                 int64_t* pNewPos) {
    int64_t base = 0;
    if (dwMethod == FILE_CURRENT) {
        off_t cur = g_sys.lseek(file.m_fd, 0, SEEK_CUR);
        if (cur < 0) return FailFromErrno(errno);
        base = cur;
    } else if (dwMethod == FILE_END) {
        struct stat st;
        if (g_sys.fstat(file.m_fd, &st) != 0) return FailFromErrno(errno);
        base = st.st_size;
    } else if (dwMethod != FILE_BEGIN) {
        return FailWith(ERROR_INVALID_PARAMETER);
    }
    int64_t target = 0;
    if (__builtin_add_overflow(base, distance, &target)) return FailWith(ERROR_INVALID_PARAMETER);
    if (target < 0) return FailWith(ERROR_NEGATIVE_SEEK);
    if (b32Bit && target > static_cast<int64_t>(UINT32_MAX)) {
        return FailWith(ERROR_INVALID_PARAMETER);
    }
    if (g_sys.lseek(file.m_fd, static_cast<off_t>(target), SEEK_SET) < 0) {
        return FailFromErrno(errno);
    }
    *pNewPos = target;
    return TRUE;
}

}  // namespace

int ReadAll(int fd, void* pBuffer, size_t cb, size_t* pcbDone) {
    int err = 0;
    *pcbDone = ReadUntilFull(cb, [&](size_t cbDone, size_t cbRest) -> size_t {
        for (;;) {
            const ssize_t n = g_sys.read(fd, static_cast<char*>(pBuffer) + cbDone, cbRest);
            if (n >= 0) return static_cast<size_t>(n);
            if (errno != EINTR) {
                err = errno;
                return 0;
            }
        }
    });
    return err;
}

int WriteAll(int fd, const void* pBuffer, size_t cb, size_t* pcbDone) {
    *pcbDone = 0;
    while (*pcbDone < cb) {
        ssize_t n = g_sys.write(fd, static_cast<const char*>(pBuffer) + *pcbDone, cb - *pcbDone);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return ENOSPC;  // no progress: nothing more fits
        *pcbDone += static_cast<size_t>(n);
    }
    return 0;
}

BOOL FileObject::OnClose() {
    std::string strDelete;
    if (InodeRemoveHandle(m_key, &strDelete)) {
        // Delete-on-close, as a deleter (a deleter already at work removes
        // it), and only while the path still names this file.
        struct stat st;
        if (TakeAndTestDeleteMarkers(m_fd) == ERROR_SUCCESS &&
            g_sys.lstat(strDelete.c_str(), &st) == 0 && KeyOf(st) == m_key) {
            g_sys.unlink(strDelete.c_str());
        }
    }
    if (g_sys.close(m_fd) != 0) return FailFromErrno(errno);
    return TRUE;
}

int OpenForCopy(const std::string& strPath) {
    OpenRequest req;
    req.strPath = strPath;
    req.nFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    req.access = FILE_SHARE_READ;
    req.dwShare = c_nShareBits;
    OpenResult result;
    DWORD dw = OpenShared(req, &result);
    if (dw != ERROR_SUCCESS) {
        SetLastError(dw);
        return -1;
    }
    return result.fd;
}

int HoldMappedMarker(int fd) {
    return LockByte(fd, F_OFD_SETLKW, F_RDLCK, c_nMappedMarker) == 0 ? 0 : errno;
}

DWORD HoldForRemoval(int dirfd, const std::string& strPath, RemovalHold* pHold) {
    const char* path = strPath.c_str();
    for (int nRestarts = 0;; ++nRestarts) {
        if (nRestarts > c_nMaxRestarts) return ERROR_SHARING_VIOLATION;
        int fd = OpenAt(dirfd, path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
        if (fd < 0) {
            int err = errno;
            if (err == ENOENT) return MissingPathError(dirfd, strPath);
            // A link (ELOOP), a socket (ENXIO) or a file we may not read:
            // no handle of ours can be open on it, so it takes no part.
            if (err != ELOOP && err != ENXIO && err != EACCES) return Win32FromErrno(err);
            pHold->fd = -1;
            pHold->bOpened = false;
            return ERROR_SUCCESS;
        }
        if (g_sys.fstat(fd, &pHold->st) != 0) {
            int err = errno;
            CloseQuietly(fd);
            return Win32FromErrno(err);
        }
        if (S_ISREG(pHold->st.st_mode)) {
            DWORD dw = TakeAndTestDeleteMarkers(fd);
            if (dw != ERROR_SUCCESS) {
                CloseQuietly(fd);
                return dw;
            }
            if (!StillNames(dirfd, strPath, true, pHold->st)) {
                CloseQuietly(fd);
                continue;
            }
        }
        pHold->fd = fd;
        pHold->bOpened = true;
        return ERROR_SUCCESS;
    }
}

RemovalHold::~RemovalHold() {
    if (fd >= 0) CloseQuietly(fd);
}

BOOL DeleteFileAt(int dirfd, const std::string& strPath) {
    RemovalHold hold;
    if (DWORD dw = HoldForRemoval(dirfd, strPath, &hold); dw != ERROR_SUCCESS) return FailWith(dw);
    if (hold.bOpened && S_ISDIR(hold.st.st_mode)) return FailWith(ERROR_ACCESS_DENIED);
    // The delete marker is held until the name is gone.
    if (UnlinkAt(dirfd, strPath.c_str(), 0) != 0) {
        return errno == ENOENT ? FailWith(MissingPathError(dirfd, strPath)) : FailFromErrno(errno);
    }
    return TRUE;
}

}  // namespace QZPLAT

using namespace QZPLAT;

extern "C" HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                              LPSECURITY_ATTRIBUTES, DWORD dwCreationDisposition,
                              DWORD dwFlagsAndAttributes, HANDLE) {
    OpenRequest req;
    req.strPath = PathArg(lpFileName);
    bool bRead = (dwDesiredAccess & (GENERIC_READ | GENERIC_ALL)) != 0;
    bool bWrite = (dwDesiredAccess & (GENERIC_WRITE | GENERIC_ALL)) != 0;
    bool bDeleteOnClose = (dwFlagsAndAttributes & FILE_FLAG_DELETE_ON_CLOSE) != 0;
    bool bDelete = (dwDesiredAccess & (DELETE | GENERIC_ALL)) != 0 || bDeleteOnClose;
    if (dwCreationDisposition < CREATE_NEW || dwCreationDisposition > TRUNCATE_EXISTING ||
        (dwCreationDisposition == TRUNCATE_EXISTING && !bWrite)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    if (req.strPath.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    // O_NONBLOCK never blocks on a FIFO; on a regular file it changes
    // nothing.
    req.nFlags = (bWrite ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    if (dwFlagsAndAttributes & FILE_FLAG_WRITE_THROUGH) req.nFlags |= O_DSYNC;
    if (dwFlagsAndAttributes & (FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_OPEN_REPARSE_POINT)) {
        req.nFlags |= O_NOFOLLOW;
    }
    req.access = (bRead ? FILE_SHARE_READ : 0u) | (bWrite ? FILE_SHARE_WRITE : 0u) |
                 (bDelete ? c_nDeleteAccess : 0u);
    req.dwShare = dwShareMode & c_nShareBits;
    req.dwDisposition = dwCreationDisposition;

    OpenResult result;
    DWORD dw = OpenShared(req, &result);
    if (dw != ERROR_SUCCESS) {
        SetLastError(dw);
        return INVALID_HANDLE_VALUE;
    }
    bool bTruncate = dwCreationDisposition == TRUNCATE_EXISTING ||
                     (dwCreationDisposition == CREATE_ALWAYS && result.bExisted);
    if (bTruncate && result.st.st_size > 0) {
        if (DWORD dwShrink = ShrinkFile(result.fd, KeyOf(result.st), 0); dwShrink != 0) {
            CloseQuietly(result.fd);
            SetLastError(dwShrink);
            return INVALID_HANDLE_VALUE;
        }
    }
    if (dwFlagsAndAttributes & FILE_FLAG_RANDOM_ACCESS) {
        g_sys.posix_fadvise(result.fd, 0, 0, POSIX_FADV_RANDOM);
    } else if (dwFlagsAndAttributes & FILE_FLAG_SEQUENTIAL_SCAN) {
        g_sys.posix_fadvise(result.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    }
    InodeKey key = KeyOf(result.st);
    InodeAddHandle(key, req.strPath, bDeleteOnClose);
    HANDLE h = RegisterHandle(std::make_shared<FileObject>(result.fd, dwDesiredAccess, key,
                                                           std::move(req.strPath), bDeleteOnClose));
    bool bReportExisting = result.bExisted && (dwCreationDisposition == OPEN_ALWAYS ||
                                               dwCreationDisposition == CREATE_ALWAYS);
    SetLastError(bReportExisting ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return h;
}

extern "C" BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
                         LPDWORD lpNumberOfBytesRead, LPOVERLAPPED lpOverlapped) {
    if (lpNumberOfBytesRead != nullptr) *lpNumberOfBytesRead = 0;
    std::shared_ptr<FileObject> pFile = FileOf(hFile);
    if (!pFile) return FALSE;
    if (lpOverlapped != nullptr) return FailWith(ERROR_INVALID_PARAMETER);
    if (!pFile->m_bRead) return FailWith(ERROR_ACCESS_DENIED);
    if (lpBuffer == nullptr && nNumberOfBytesToRead != 0) return FailWith(ERROR_NOACCESS);
    size_t cbDone = 0;
    int err = ReadAll(pFile->m_fd, lpBuffer, nNumberOfBytesToRead, &cbDone);
    if (lpNumberOfBytesRead != nullptr) *lpNumberOfBytesRead = static_cast<DWORD>(cbDone);
    return err == 0 ? TRUE : FailFromErrno(err);
}

extern "C" BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                          LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped) {
    if (lpNumberOfBytesWritten != nullptr) *lpNumberOfBytesWritten = 0;
    std::shared_ptr<FileObject> pFile = FileOf(hFile);
    if (!pFile) return FALSE;
    if (lpOverlapped != nullptr) return FailWith(ERROR_INVALID_PARAMETER);
    if (!pFile->m_bWrite) return FailWith(ERROR_ACCESS_DENIED);
    if (lpBuffer == nullptr && nNumberOfBytesToWrite != 0) return FailWith(ERROR_NOACCESS);
    size_t cbDone = 0;
    int err = WriteAll(pFile->m_fd, lpBuffer, nNumberOfBytesToWrite, &cbDone);
    if (lpNumberOfBytesWritten != nullptr) *lpNumberOfBytesWritten = static_cast<DWORD>(cbDone);
    return err == 0 ? TRUE : FailFromErrno(err);
}

extern "C" DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh,
                                DWORD dwMoveMethod) {
    std::shared_ptr<FileObject> pFile = FileOf(hFile);
    if (!pFile) return INVALID_SET_FILE_POINTER;
    int64_t distance = lDistanceToMove;
    if (lpDistanceToMoveHigh != nullptr) {
        distance = static_cast<int64_t>(
            (static_cast<uint64_t>(static_cast<uint32_t>(*lpDistanceToMoveHigh)) << 32) |
            static_cast<uint32_t>(lDistanceToMove));
    }
    int64_t newPos = 0;
    if (!MovePointer(*pFile, distance, dwMoveMethod, lpDistanceToMoveHigh == nullptr, &newPos)) {
        return INVALID_SET_FILE_POINTER;
    }
    if (lpDistanceToMoveHigh != nullptr) {
        *lpDistanceToMoveHigh = static_cast<LONG>(static_cast<uint64_t>(newPos) >> 32);
    }
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(newPos);
}

extern "C" BOOL SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove,
                                 PLARGE_INTEGER lpNewFilePointer, DWORD dwMoveMethod) {
    std::shared_ptr<FileObject> pFile = FileOf(hFile);
    if (!pFile) return FALSE;
    int64_t newPos = 0;
    if (!MovePointer(*pFile, liDistanceToMove.QuadPart, dwMoveMethod, false, &newPos)) {
        return FALSE;
    }
    if (lpNewFilePointer != nullptr) lpNewFilePointer->QuadPart = newPos;
    return TRUE;
}

extern "C" BOOL SetEndOfFile(HANDLE hFile) {
    std::shared_ptr<FileObject> pFile = FileOf(hFile);
    if (!pFile) return FALSE;
    if (!pFile->m_bWrite) return FailWith(ERROR_ACCESS_DENIED);
    off_t pos = g_sys.lseek(pFile->m_fd, 0, SEEK_CUR);
    struct stat st;
    if (pos < 0 || g_sys.fstat(pFile->m_fd, &st) != 0) return FailFromErrno(errno);
    if (pos < st.st_size) {
        DWORD dw = ShrinkFile(pFile->m_fd, pFile->m_key, pos);
        return dw == ERROR_SUCCESS ? TRUE : FailWith(dw);
    }
    if (g_sys.ftruncate(pFile->m_fd, pos) != 0) return FailFromErrno(errno);
    return TRUE;
}

extern "C" DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh) {
    std::shared_ptr<FileObject> pFile = FileOf(hFile);
    if (!pFile) return INVALID_FILE_SIZE;
    struct stat st;
    if (g_sys.fstat(pFile->m_fd, &st) != 0) {
        SetLastErrorFromErrno(errno);
        return INVALID_FILE_SIZE;
    }
    uint64_t cb = static_cast<uint64_t>(st.st_size);
    if (lpFileSizeHigh != nullptr) *lpFileSizeHigh = static_cast<DWORD>(cb >> 32);
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(cb);
}

extern "C" BOOL GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize) {
    std::shared_ptr<FileObject> pFile = FileOf(hFile);
    if (!pFile) return FALSE;
    struct stat st;
    if (g_sys.fstat(pFile->m_fd, &st) != 0) return FailFromErrno(errno);
    lpFileSize->QuadPart = st.st_size;
    return TRUE;
}

extern "C" BOOL FlushFileBuffers(HANDLE hFile) {
    std::shared_ptr<FileObject> pFile = FileOf(hFile);
    if (!pFile) return FALSE;
    if (!pFile->m_bWrite) return FailWith(ERROR_ACCESS_DENIED);
    if (g_sys.fsync(pFile->m_fd) != 0) return FailFromErrno(errno);
    return TRUE;
}

extern "C" BOOL DeleteFileW(LPCWSTR lpFileName) {
    std::string strPath = PathArg(lpFileName);
    if (strPath.empty()) return FailWith(ERROR_PATH_NOT_FOUND);
    return DeleteFileAt(AT_FDCWD, strPath);
}
