// CopyFileW and MoveFileExW.
//
// A copy never writes into the target: it fills a temporary file in the
// target's folder (O_EXCL, 0600), syncs it, gives it the source's permission
// bits (never set-id or sticky) and times, and renames it over the target;
// the folder is synced after the rename.  On any failure only the temporary
// file is removed, so the target keeps its old content.  A move is a rename;
// across file systems, with MOVEFILE_COPY_ALLOWED, a file is copied this way
// and the source deleted afterwards.
//
// Both respect open handles as a deleter does: a move holds its source as a
// remover (32 while a handle that does not share delete is open) and the
// target it replaces (5), a copy the target it replaces (32).
#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>

#include <atomic>

#include "file_internal.h"
#include "platform/syscalls.h"

namespace QZPLAT {
namespace {

std::string FolderOf(const std::string& strPath) {
    std::string::size_type slash = strPath.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : strPath.substr(0, slash);
}

// Syncs a folder so that a rename in it is on disk.  Best effort: the
// rename has happened whatever this reports.
void SyncFolder(const std::string& strFolder) {
    int fd = g_sys.open(strFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) return;
    g_sys.fsync(fd);
    CloseQuietly(fd);
}

// Creates a new temporary file in the folder; its descriptor, or -1 with
// errno.
int CreateTempIn(const std::string& strFolder, std::string* pstrTemp) {
    static std::atomic<uint32_t> s_counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        struct timespec ts = {};
        g_sys.clock_gettime(CLOCK_REALTIME, &ts);
        char name[64];
        snprintf(name, sizeof(name), "/.qzcopy-%08x%08x", static_cast<uint32_t>(ts.tv_nsec),
                 s_counter.fetch_add(1) * 2654435761u ^ static_cast<uint32_t>(ts.tv_sec));
        *pstrTemp = strFolder + name;
        int fd = g_sys.open(pstrTemp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            0600);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

// Copies the content, mode bits and times of the regular file open on
// srcFd to the new file open on dstFd, and syncs it.  0 or errno.
int CopyContent(int srcFd, int dstFd, const struct stat& srcSt) {
    constexpr size_t c_nChunk = 64 * 1024;
    std::unique_ptr<char[]> pBuffer(new char[c_nChunk]);
    for (;;) {
        size_t cbRead = 0;
        if (int err = ReadAll(srcFd, pBuffer.get(), c_nChunk, &cbRead); err != 0) return err;
        if (cbRead == 0) break;
        size_t cbWritten = 0;
        if (int err = WriteAll(dstFd, pBuffer.get(), cbRead, &cbWritten); err != 0) return err;
    }
    struct timespec times[2] = {srcSt.st_atim, srcSt.st_mtim};
    if (g_sys.fsync(dstFd) != 0 || g_sys.fchmod(dstFd, srcSt.st_mode & 0777) != 0 ||
        g_sys.futimens(dstFd, times) != 0) {
        return errno;
    }
    return 0;
}

// Copies the regular file open on srcFd over strTarget through a temporary
// file.  With bNoReplace an existing target fails with dwExistsError.
BOOL CopyOver(int srcFd, const std::string& strTarget, bool bNoReplace, DWORD dwExistsError) {
    struct stat srcSt;
    if (g_sys.fstat(srcFd, &srcSt) != 0) return FailWith(Win32FromErrno(errno));
    if (g_sys.lseek(srcFd, 0, SEEK_SET) < 0) return FailWith(Win32FromErrno(errno));
    std::string strFolder = FolderOf(strTarget);
    std::string strTemp;
    int dstFd = CreateTempIn(strFolder, &strTemp);
    if (dstFd < 0) {
        return FailWith(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND
                                                            : Win32FromErrno(errno));
    }
    int err = CopyContent(srcFd, dstFd, srcSt);
    if (g_sys.close(dstFd) != 0 && err == 0) err = errno;
    if (err == 0) {
        int rc = bNoReplace ? g_sys.renameat2(AT_FDCWD, strTemp.c_str(), AT_FDCWD,
                                              strTarget.c_str(), RENAME_NOREPLACE)
                            : g_sys.rename(strTemp.c_str(), strTarget.c_str());
        if (rc == 0) {
            SyncFolder(strFolder);
            return TRUE;
        }
        err = errno;
    }
    g_sys.unlink(strTemp.c_str());
    return FailWith(err == EEXIST ? dwExistsError : Win32FromErrno(err));
}

// Refusals a copy makes before it starts: the target is the source itself
// (32), a folder (5), or exists while it must not (dwExistsError).
BOOL CheckTarget(int srcFd, const std::string& strTarget, bool bNoReplace, DWORD dwExistsError) {
    struct stat dst;
    if (g_sys.stat(strTarget.c_str(), &dst) != 0) return TRUE;
    struct stat src;
    if (g_sys.fstat(srcFd, &src) == 0 && KeyOf(src) == KeyOf(dst)) {
        return FailWith(ERROR_SHARING_VIOLATION);
    }
    if (S_ISDIR(dst.st_mode)) return FailWith(ERROR_ACCESS_DENIED);
    if (bNoReplace) return FailWith(dwExistsError);
    return TRUE;
}

// Holds the target a rename or copy replaces as a remover: true with the
// hold (none when there is no target, or when it is the source itself), or
// false with dwBusyError set while a handle that does not share delete is
// open (any other failure: its own error).
BOOL HoldReplacedTarget(const std::string& strTo, const struct stat* pSource, DWORD dwBusyError,
                        RemovalHold* pHold) {
    struct stat st;
    if (g_sys.lstat(strTo.c_str(), &st) != 0) return TRUE;  // the rename tells what is missing
    if (pSource != nullptr && KeyOf(st) == KeyOf(*pSource)) return TRUE;
    DWORD dw = HoldForRemoval(AT_FDCWD, strTo, pHold);
    if (dw == ERROR_FILE_NOT_FOUND || dw == ERROR_PATH_NOT_FOUND) return TRUE;  // gone meanwhile
    if (dw == ERROR_SHARING_VIOLATION) return FailWith(dwBusyError);
    return dw == ERROR_SUCCESS ? TRUE : FailWith(dw);
}

// Copies a file by path: open the source (a read handle that shares
// everything, so only an exclusive holder blocks the copy), check, hold
// the target it replaces (unless the caller holds it), copy.
BOOL CopyPath(const std::string& strFrom, const std::string& strTo, bool bNoReplace,
              DWORD dwExistsError, bool bHoldTarget) {
    int srcFd = OpenForCopy(strFrom);
    if (srcFd < 0) return FALSE;
    RemovalHold target;
    struct stat src;
    BOOL bOk =
        CheckTarget(srcFd, strTo, bNoReplace, dwExistsError) &&
        (!bHoldTarget || (g_sys.fstat(srcFd, &src) == 0 &&
                          HoldReplacedTarget(strTo, &src, ERROR_SHARING_VIOLATION, &target))) &&
        CopyOver(srcFd, strTo, bNoReplace, dwExistsError);
    CloseQuietly(srcFd);
    return bOk;
}

}  // namespace
}  // namespace QZPLAT

using namespace QZPLAT;

extern "C" BOOL CopyFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, BOOL bFailIfExists) {
    std::string strFrom = PathArg(lpExistingFileName);
    std::string strTo = PathArg(lpNewFileName);
    if (strFrom.empty() || strTo.empty()) return FailWith(ERROR_PATH_NOT_FOUND);
    return CopyPath(strFrom, strTo, bFailIfExists != FALSE, ERROR_FILE_EXISTS, true);
}

extern "C" BOOL MoveFileExW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, DWORD dwFlags) {
    std::string strFrom = PathArg(lpExistingFileName);
    std::string strTo = PathArg(lpNewFileName);
    if (strFrom.empty() || strTo.empty()) return FailWith(ERROR_PATH_NOT_FOUND);
    bool bReplace = (dwFlags & MOVEFILE_REPLACE_EXISTING) != 0;
    RemovalHold source;
    if (DWORD dw = HoldForRemoval(AT_FDCWD, strFrom, &source); dw != ERROR_SUCCESS) {
        return FailWith(dw);
    }
    RemovalHold target;
    if (bReplace && !HoldReplacedTarget(strTo, source.bOpened ? &source.st : nullptr,
                                        ERROR_ACCESS_DENIED, &target)) {
        return FALSE;
    }
    int rc = bReplace ? g_sys.rename(strFrom.c_str(), strTo.c_str())
                      : g_sys.renameat2(AT_FDCWD, strFrom.c_str(), AT_FDCWD, strTo.c_str(),
                                        RENAME_NOREPLACE);
    if (rc == 0) {
        if (dwFlags & MOVEFILE_WRITE_THROUGH) {
            SyncFolder(FolderOf(strTo));
            if (FolderOf(strFrom) != FolderOf(strTo)) SyncFolder(FolderOf(strFrom));
        }
        return TRUE;
    }
    int err = errno;
    struct stat st;
    switch (err) {
        case EEXIST:
            return FailWith(ERROR_ALREADY_EXISTS);
        case ENOENT:
            // The source, or the target's folder, is missing.
            if (g_sys.lstat(strFrom.c_str(), &st) != 0) {
                return FailWith(MissingPathError(AT_FDCWD, strFrom));
            }
            return FailWith(ERROR_PATH_NOT_FOUND);
        case EXDEV:
            if ((dwFlags & MOVEFILE_COPY_ALLOWED) == 0) return FailWith(ERROR_NOT_SAME_DEVICE);
            if (g_sys.stat(strFrom.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                return FailWith(ERROR_ACCESS_DENIED);
            }
            // Both holds stay while the copy is made and the source goes.
            if (!CopyPath(strFrom, strTo, !bReplace, ERROR_ALREADY_EXISTS, false)) return FALSE;
            if (UnlinkAt(AT_FDCWD, strFrom.c_str(), 0) != 0) return FailFromErrno(errno);
            return TRUE;
        default:
            return FailWith(Win32FromErrno(err));
    }
}
