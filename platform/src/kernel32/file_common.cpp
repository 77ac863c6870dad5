// The per-inode state of this process and the small helpers the file calls
// share: path arguments, the missing-path error, calls addressed by
// (folder descriptor, path), and attributes from stat data.
#include <errno.h>
#include <fcntl.h>

#include <map>
#include <mutex>

#include "file_internal.h"
#include "platform/syscalls.h"
#include "platform/utf.h"

namespace QZPLAT {
namespace {

// What this process holds on one inode. Handles and sections are counted apart because a pending
// deletion waits for the handles alone, while the entry lives until both counts are zero.
struct InodeState {
    int nHandles = 0;
    int nSections = 0;
    bool bDeletePending = false;
    // Meaningful only while bDeletePending is set; it is the path of the latest handle added with
    // delete-on-close.
    std::string strDeletePath;
};

struct InodeTable {
    std::mutex m_lock;
    std::map<InodeKey, InodeState> m_inodes;
};

// Never destroyed, so handles can be closed from static destructors.
InodeTable& Inodes() {
    static InodeTable* s_pTable = new InodeTable;
    return *s_pTable;
}

// The caller must hold m_lock and must not use the iterator afterwards. Erasing the entry makes a
// key that turns up again start from fresh counts.
void DropIfUnused(InodeTable& table, std::map<InodeKey, InodeState>::iterator it) {
    if (it->second.nHandles == 0 && it->second.nSections == 0) table.m_inodes.erase(it);
}

}  // namespace

// The deletion mark stays once set: a later handle without bDeleteOnClose does not clear it.
void InodeAddHandle(InodeKey key, const std::string& strPath, bool bDeleteOnClose) {
    InodeTable& table = Inodes();
    std::lock_guard<std::mutex> guard(table.m_lock);
    InodeState& state = table.m_inodes[key];
    ++state.nHandles;
    if (bDeleteOnClose) {
        state.bDeletePending = true;
        state.strDeletePath = strPath;
    }
}

// Returns true only for the close that must delete the file, which the caller then does with the
// path moved to *pDeletePath. With two handles, one of them delete-on-close, the first close takes
// the count from 2 to 1 and returns false, whichever it is; the second reaches 0 and returns true.
bool InodeRemoveHandle(InodeKey key, std::string* pDeletePath) {
    InodeTable& table = Inodes();
    std::lock_guard<std::mutex> guard(table.m_lock);
    auto it = table.m_inodes.find(key);
    if (it == table.m_inodes.end()) return false;
    bool bDelete = --it->second.nHandles == 0 && it->second.bDeletePending;
    if (bDelete) {
        *pDeletePath = std::move(it->second.strDeletePath);
        // Sections can keep the entry alive past this point, and a handle added later must not
        // inherit the deletion.
        it->second.bDeletePending = false;
    }
    DropIfUnused(table, it);
    return bDelete;
}

void InodeAddSection(InodeKey key) {
    InodeTable& table = Inodes();
    std::lock_guard<std::mutex> guard(table.m_lock);
    ++table.m_inodes[key].nSections;
}

void InodeRemoveSection(InodeKey key) {
    InodeTable& table = Inodes();
    std::lock_guard<std::mutex> guard(table.m_lock);
    auto it = table.m_inodes.find(key);
    if (it == table.m_inodes.end()) return;
    --it->second.nSections;
    DropIfUnused(table, it);
}

bool InodeHasSections(InodeKey key) {
    InodeTable& table = Inodes();
    std::lock_guard<std::mutex> guard(table.m_lock);
    // Looking up with find, not operator[], keeps a mere query from creating an entry.
    auto it = table.m_inodes.find(key);
    return it != table.m_inodes.end() && it->second.nSections > 0;
}

std::string PathArg(LPCWSTR szwPath) { return szwPath ? WideToUtf8(szwPath) : std::string(); }

DWORD MissingPathError(int dirfd, const std::string& strPath) {
    if (strPath.empty()) return ERROR_PATH_NOT_FOUND;
    std::string::size_type slash = strPath.find_last_not_of('/');
    // Trailing slashes are skipped before the parent is cut off: "a/b/" gives "a", and "/x" gives
    // slash 0 and so "/".
    slash = slash == std::string::npos ? std::string::npos : strPath.rfind('/', slash);
    if (slash == std::string::npos) return ERROR_FILE_NOT_FOUND;  // relative to dirfd itself
    std::string strParent = slash == 0 ? "/" : strPath.substr(0, slash);
    struct stat st;
    if (StatAt(dirfd, strParent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return ERROR_PATH_NOT_FOUND;
    }
    return ERROR_FILE_NOT_FOUND;
}

// AT_FDCWD goes through the open entry of g_sys and a real descriptor through openat, so replacing
// one entry leaves the other route alone.
int OpenAt(int dirfd, const char* path, int flags, mode_t mode) {
    return dirfd == AT_FDCWD ? g_sys.open(path, flags, mode)
                             : g_sys.openat(dirfd, path, flags, mode);
}

int LstatAt(int dirfd, const char* path, struct stat* st) {
    return dirfd == AT_FDCWD ? g_sys.lstat(path, st)
                             : g_sys.fstatat(dirfd, path, st, AT_SYMLINK_NOFOLLOW);
}

int StatAt(int dirfd, const char* path, struct stat* st) {
    return dirfd == AT_FDCWD ? g_sys.stat(path, st) : g_sys.fstatat(dirfd, path, st, 0);
}

int UnlinkAt(int dirfd, const char* path, int flags) {
    if (dirfd != AT_FDCWD) return g_sys.unlinkat(dirfd, path, flags);
    // The plain calls take no flags, so AT_REMOVEDIR is turned into the choice of rmdir.
    return (flags & AT_REMOVEDIR) != 0 ? g_sys.rmdir(path) : g_sys.unlink(path);
}

// Keeps errno and the last error, so a failure path can set its error first and close afterwards.
void CloseQuietly(int fd) {
    int err = errno;
    DWORD dwLast = GetLastError();
    g_sys.close(fd);
    SetLastError(dwLast);
    errno = err;
}

// The link branch needs st from an lstat. A null pTarget, as for a dangling link, leaves out the
// directory bit.
DWORD AttributesFromStat(const struct stat& st, const struct stat* pTarget) {
    if (S_ISLNK(st.st_mode)) {
        DWORD dw = FILE_ATTRIBUTE_REPARSE_POINT;
        if (pTarget != nullptr && S_ISDIR(pTarget->st_mode)) dw |= FILE_ATTRIBUTE_DIRECTORY;
        return dw;
    }
    if (S_ISDIR(st.st_mode)) return FILE_ATTRIBUTE_DIRECTORY;
    if (!S_ISREG(st.st_mode)) return FILE_ATTRIBUTE_DEVICE;
    // Read-only means that no write bit is set for anyone: 0444 is read-only, 0644 is not.
    return (st.st_mode & 0222) == 0 ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL;
}

}  // namespace QZPLAT
