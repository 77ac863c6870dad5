// Shared pieces of the file half of kernel32: the file handle object, the
// per-inode state of this process (open handles, pending delete-on-close,
// file sections), the share-mode protocol and small helpers over the
// system-call table.  Not a public interface.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/handle.h"
#include "win/file.h"

namespace QZPLAT {

// Identity of a file: device and inode.
struct InodeKey {
    uint64_t dev = 0;
    uint64_t ino = 0;
    auto operator<=>(const InodeKey&) const = default;
};
inline InodeKey KeyOf(const struct stat& st) {
    return InodeKey{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

// An open file.  The descriptor holds the share markers (OFD locks), so
// closing it releases them.
class FileObject : public HandleObject {
public:
    FileObject(int fd, DWORD dwAccess, InodeKey key, std::string strPath, bool bDeleteOnClose)
        : m_fd(fd),
          m_bRead((dwAccess & (GENERIC_READ | GENERIC_ALL)) != 0),
          m_bWrite((dwAccess & (GENERIC_WRITE | GENERIC_ALL)) != 0),
          m_key(key),
          m_strPath(std::move(strPath)),
          m_bDeleteOnClose(bDeleteOnClose) {}
    BOOL OnClose() override;

    const int m_fd;
    const bool m_bRead;
    const bool m_bWrite;
    const InodeKey m_key;
    const std::string m_strPath;
    const bool m_bDeleteOnClose;
};

// Per-inode state of this process.  Thread-safe.  InodeRemoveHandle returns
// true (with the path) when the last handle of an inode with a pending
// delete-on-close went.
void InodeAddHandle(InodeKey key, const std::string& strPath, bool bDeleteOnClose);
bool InodeRemoveHandle(InodeKey key, std::string* pDeletePath);
void InodeAddSection(InodeKey key);
void InodeRemoveSection(InodeKey key);
bool InodeHasSections(InodeKey key);

// FALSE with the given last error, or with the errno's.
inline BOOL FailWith(DWORD dw) {
    SetLastError(dw);
    return FALSE;
}
inline BOOL FailFromErrno(int err) {
    SetLastErrorFromErrno(err);
    return FALSE;
}

// Converts a path argument; null becomes "".
std::string PathArg(LPCWSTR szwPath);

// The error for a path the system reported missing (ENOENT): 3 when its
// parent folder does not exist (or is not a folder), else 2.  dirfd is
// AT_FDCWD or the folder the path is relative to.
DWORD MissingPathError(int dirfd, const std::string& strPath);

// Calls of the table, addressed by (dirfd, path): AT_FDCWD uses the
// path-based entry (open, lstat, unlink ...), a folder descriptor the *at
// entry, so that a test injects into the call it expects.
int OpenAt(int dirfd, const char* path, int flags, mode_t mode);
int LstatAt(int dirfd, const char* path, struct stat* st);
int StatAt(int dirfd, const char* path, struct stat* st);
int UnlinkAt(int dirfd, const char* path, int flags);

// Closes a descriptor, keeping errno and the last error.
void CloseQuietly(int fd);

// Attributes of a file system object from its lstat data; for a link,
// pTarget is the stat data of its target (null when it has none).
DWORD AttributesFromStat(const struct stat& st, const struct stat* pTarget);

// What a remover (a deleter, a rename of the file or over it, a copy over
// it) holds while it removes a name: the descriptor that carries its
// markers (-1 when the object takes no part), closed by the destructor.
struct RemovalHold {
    RemovalHold() = default;
    RemovalHold(const RemovalHold&) = delete;
    RemovalHold& operator=(const RemovalHold&) = delete;
    ~RemovalHold();
    int fd = -1;
    bool bOpened = false;  // st is the object's stat data
    struct stat st = {};
};

// Holds the object a path names (never through a final link) as a remover:
// for a regular file, the delete marker and the "deleting" marker, refused
// with 32 while a handle that does not share delete is open or another
// remover is at work.  Links, sockets and files we may not read are not
// opened and take no part; folders and other objects are opened without
// markers.  0, or the Win32 error (2 or 3 when the path names nothing).
DWORD HoldForRemoval(int dirfd, const std::string& strPath, RemovalHold* pHold);

// DeleteFileW relative to a folder: holds the file as a remover, unlinks,
// then releases the hold (5 for a folder).
BOOL DeleteFileAt(int dirfd, const std::string& strPath);
// SetFileAttributesW relative to a folder.
BOOL SetAttributesAt(int dirfd, const std::string& strPath, DWORD dwAttributes);
// RemoveDirectoryW relative to a folder.
BOOL RemoveDirectoryAt(int dirfd, const std::string& strPath);

// Read or write the whole count, over short counts and EINTR; the end of
// the file ends a read early.  Return 0 or the errno of the failure, with
// the count done so far.
int ReadAll(int fd, void* pBuffer, size_t cb, size_t* pcbDone);
int WriteAll(int fd, const void* pBuffer, size_t cb, size_t* pcbDone);

// Opens a regular file for reading with full sharing (the source of a
// copy): the descriptor, or -1 with the last error set.  The descriptor
// carries read markers; closing it releases them.
int OpenForCopy(const std::string& strPath);

// Takes the "mapped" marker for a file section on its own descriptor,
// waiting while a shrinking of the file is at work; the section holds it
// until its descriptor closes.  0 or the errno.
int HoldMappedMarker(int fd);

}  // namespace QZPLAT
