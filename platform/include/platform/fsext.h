// File-system extensions of the layer, for which Windows has no call:
//
//   - an effective-access check of a path for the effective user, and
//   - a descriptor-relative walk of a folder tree that never follows a link:
//     a folder is held by descriptor, its children are opened, listed,
//     inspected and removed relative to it, so a folder renamed or replaced
//     by a link during the walk cannot redirect it elsewhere.
//
// Entry names are kept as the bytes the system returned; names that are not
// UTF-8 are listed (wide form with U+FFFD) and removed by their bytes.
// Results follow the file calls: FALSE (or null) with the last error set.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "win/base.h"

namespace QZPLAT {

// TRUE when the effective user may access the path as asked: a combination
// of GENERIC_READ, GENERIC_WRITE and GENERIC_EXECUTE (0: the path exists).
// FALSE with 5 when denied, 2 or 3 when missing.  A final link is followed.
BOOL CheckEffectiveAccess(LPCWSTR szwPath, DWORD dwAccess);

// One entry of a folder listing.
struct FsDirEntry {
    std::string strName;    // the name's bytes
    std::wstring wstrName;  // decoded; invalid UTF-8 as U+FFFD
    DWORD dwAttributes;     // as GetFileAttributesW gives them
};

// An open folder of a walk.  Not thread-safe; one walker uses it.
class FsDir {
public:
    // Opens a folder; a final link is not followed (1921), a file is 267.
    static std::unique_ptr<FsDir> Open(LPCWSTR szwPath);
    ~FsDir();
    FsDir(const FsDir&) = delete;
    FsDir& operator=(const FsDir&) = delete;

    // Opens a child folder without following a link (1921 for a link, 267
    // for a file).
    std::unique_ptr<FsDir> OpenChild(const std::string& strName) const;

    // Reads the folder without '.' and '..', in the order of FindFirstFileW.
    // An entry that vanishes while the folder is read is left out.
    BOOL List(std::vector<FsDirEntry>* pEntries) const;

    // The entry's attributes (INVALID_FILE_ATTRIBUTES on failure).
    DWORD GetAttributes(const std::string& strName) const;
    // SetFileAttributesW for an entry.
    BOOL SetAttributes(const std::string& strName, DWORD dwAttributes) const;

    // DeleteFileW for an entry: the same share check (32), 5 for a folder;
    // a link is removed itself.
    BOOL RemoveFile(const std::string& strName) const;
    // RemoveDirectoryW for an entry: 145 when not empty, 267 for a file; a
    // link is removed as a link.
    BOOL RemoveDir(const std::string& strName) const;

    // Gives the owner write and search permission on this folder, so that
    // its entries can be removed, when the effective user owns it and lacks
    // either.  TRUE when the mode was changed; FALSE when nothing was needed
    // or allowed (last error 0) or the change failed (last error set).
    // Nothing else about the folder changes.
    BOOL GrantOwnerEntryRemoval() const;

private:
    explicit FsDir(int fd) : m_fd(fd) {}
    int m_fd;
};

}  // namespace QZPLAT
