// Attributes, folders and listings: GetFileAttributesW/SetFileAttributesW,
// CreateDirectoryW/RemoveDirectoryW, FindFirstFileW/FindNextFileW/FindClose,
// and the layer's extensions (effective-access check, descriptor-relative
// walk).
//
// Attributes come from lstat: a link is FILE_ATTRIBUTE_REPARSE_POINT (plus
// DIRECTORY when its target is a folder), FIFOs, sockets and devices are
// FILE_ATTRIBUTE_DEVICE, and a regular file without any write bit is
// READONLY.  A listing reads and sorts the whole folder when the search
// starts and closes it again, so a search handle holds no descriptor.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "file_internal.h"
#include "platform/fsext.h"
#include "platform/syscalls.h"
#include "platform/utf.h"

namespace QZPLAT {
namespace {

DWORD ErrorAt(int err, int dirfd, const std::string& strPath) {
    if (err == ENOENT) return MissingPathError(dirfd, strPath);
    return Win32FromErrno(err);
}

DWORD GetAttributesAt(int dirfd, const std::string& strPath) {
    struct stat st;
    if (LstatAt(dirfd, strPath.c_str(), &st) != 0) {
        SetLastError(ErrorAt(errno, dirfd, strPath));
        return INVALID_FILE_ATTRIBUTES;
    }
    struct stat target;
    bool bTarget = S_ISLNK(st.st_mode) && StatAt(dirfd, strPath.c_str(), &target) == 0;
    return AttributesFromStat(st, bTarget ? &target : nullptr);
}

// The error for a folder open that failed with ENOTDIR: a final link is
// 1921, a final non-folder 267, a parent that is not a folder 3.
DWORD NotDirError(int dirfd, const std::string& strPath) {
    struct stat st;
    if (LstatAt(dirfd, strPath.c_str(), &st) != 0) return ERROR_PATH_NOT_FOUND;
    return S_ISLNK(st.st_mode) ? ERROR_CANT_RESOLVE_FILENAME : ERROR_DIRECTORY;
}

// Opens a folder without following a final link; -1 with the last error.
int OpenFolderAt(int dirfd, const std::string& strPath) {
    int fd = OpenAt(dirfd, strPath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd < 0) {
        SetLastError(errno == ENOTDIR ? NotDirError(dirfd, strPath)
                                      : ErrorAt(errno, dirfd, strPath));
    }
    return fd;
}

// One entry of a folder as read for a listing.
struct Listed {
    std::string strName;
    std::wstring wstrName;
    std::wstring wstrUpper;
    struct stat st;
    DWORD dwAttributes;
};

bool IsDots(const std::string& s) { return s == "." || s == ".."; }

std::wstring Upper(std::wstring_view s) {
    std::wstring out(s);
    for (wchar_t& c : out) c = ToUpperInvariant(c);
    return out;
}

// '.' and '..' first, then by the upper-cased name in UTF-16 order, ties by
// the name itself, then by its bytes (names that differ only in invalid
// UTF-8).
bool ListedBefore(const Listed& a, const Listed& b) {
    bool aDots = IsDots(a.strName), bDots = IsDots(b.strName);
    if (aDots != bDots) return aDots;
    if (aDots) return a.strName.size() < b.strName.size();
    if (int c = CompareUtf16Order(a.wstrUpper, b.wstrUpper); c != 0) return c < 0;
    if (int c = CompareUtf16Order(a.wstrName, b.wstrName); c != 0) return c < 0;
    return a.strName < b.strName;
}

bool MatchMask(std::wstring_view mask, std::wstring_view name);

// Reads the folder open on fd (taken over and closed) and sorts it.
// Entries that vanish while it is read are left out, and so are those whose
// upper-cased name wsvMask does not match (unless it is empty): those are
// not looked at.  Returns 0 or errno.
int ReadFolder(int fd, bool bWithDots, std::wstring_view wsvMask, std::vector<Listed>* pEntries) {
    DIR* dir = g_sys.fdopendir(fd);
    if (dir == nullptr) {
        int err = errno;
        CloseQuietly(fd);
        return err;
    }
    int err = 0;
    for (;;) {
        errno = 0;
        struct dirent* pEnt = g_sys.readdir(dir);
        if (pEnt == nullptr) {
            err = errno;
            break;
        }
        Listed entry;
        entry.strName = pEnt->d_name;
        if (!bWithDots && IsDots(entry.strName)) continue;
        entry.wstrName = Utf8ToWide(entry.strName);
        entry.wstrUpper = Upper(entry.wstrName);
        if (!wsvMask.empty() && !MatchMask(wsvMask, entry.wstrUpper)) continue;
        if (g_sys.fstatat(fd, pEnt->d_name, &entry.st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;
            err = errno;
            break;
        }
        struct stat target;
        bool bTarget =
            S_ISLNK(entry.st.st_mode) && g_sys.fstatat(fd, pEnt->d_name, &target, 0) == 0;
        entry.dwAttributes = AttributesFromStat(entry.st, bTarget ? &target : nullptr);
        pEntries->push_back(std::move(entry));
    }
    g_sys.closedir(dir);
    if (err == 0) std::sort(pEntries->begin(), pEntries->end(), ListedBefore);
    return err;
}

// '*' matches any run, '?' any one character; both texts upper-cased.
bool MatchWildcards(std::wstring_view mask, std::wstring_view name) {
    size_t m = 0, n = 0, starM = std::wstring_view::npos, starN = 0;
    while (n < name.size()) {
        if (m < mask.size() && (mask[m] == L'?' || mask[m] == name[n])) {
            ++m;
            ++n;
        } else if (m < mask.size() && mask[m] == L'*') {
            starM = m++;
            starN = n;
        } else if (starM != std::wstring_view::npos) {
            m = starM + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (m < mask.size() && mask[m] == L'*') ++m;
    return m == mask.size();
}

// MatchWildcards, where a mask that ends with '.' also matches a name
// without any '.' that the mask without that '.' matches: "*." lists the
// names without an extension.  ("*.*" lists every name: see FindFirstFileW.)
bool MatchMask(std::wstring_view mask, std::wstring_view name) {
    if (MatchWildcards(mask, name)) return true;
    return mask.size() > 1 && mask.back() == L'.' && name.find(L'.') == std::wstring_view::npos &&
           MatchWildcards(mask.substr(0, mask.size() - 1), name);
}

FILETIME FileTimeOf(const struct timespec& ts) {
    constexpr int64_t c_nEpochDiff = 116444736000000000LL;  // 1601 -> 1970 in 100 ns
    uint64_t t = static_cast<uint64_t>(static_cast<int64_t>(ts.tv_sec) * 10000000LL +
                                       ts.tv_nsec / 100 + c_nEpochDiff);
    return FILETIME{static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)};
}

void FillFindData(const Listed& entry, LPWIN32_FIND_DATAW pData) {
    memset(pData, 0, sizeof(*pData));
    pData->dwFileAttributes = entry.dwAttributes;
    // No birth time in stat data: creation is given as the last write.
    pData->ftCreationTime = FileTimeOf(entry.st.st_mtim);
    pData->ftLastAccessTime = FileTimeOf(entry.st.st_atim);
    pData->ftLastWriteTime = FileTimeOf(entry.st.st_mtim);
    uint64_t cb = S_ISREG(entry.st.st_mode) ? static_cast<uint64_t>(entry.st.st_size) : 0;
    pData->nFileSizeHigh = static_cast<DWORD>(cb >> 32);
    pData->nFileSizeLow = static_cast<DWORD>(cb);
    size_t n = std::min(entry.wstrName.size(), static_cast<size_t>(MAX_PATH - 1));
    std::copy_n(entry.wstrName.data(), n, pData->cFileName);
}

class FindObject : public HandleObject {
public:
    explicit FindObject(std::vector<Listed> entries) : m_entries(std::move(entries)) {}
    std::mutex m_lock;
    std::vector<Listed> m_entries;
    size_t m_next = 1;
};

// Entry names of the walk are single components.
bool ValidEntryName(const std::string& strName) {
    return !strName.empty() && !IsDots(strName) && strName.find('/') == std::string::npos;
}

}  // namespace

BOOL SetAttributesAt(int dirfd, const std::string& strPath, DWORD dwAttributes) {
    const char* path = strPath.c_str();
    int fd = OpenAt(dirfd, path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
    struct stat st;
    if (fd < 0) {
        if (errno == ELOOP) return TRUE;  // a link: nothing to change
        if (errno != EACCES) return FailWith(ErrorAt(errno, dirfd, strPath));
        // Not readable (an owner may still change the mode): by path,
        // refusing to follow a link.
        if (LstatAt(dirfd, path, &st) != 0) return FailWith(ErrorAt(errno, dirfd, strPath));
    } else if (g_sys.fstat(fd, &st) != 0) {
        int err = errno;
        CloseQuietly(fd);
        return FailWith(Win32FromErrno(err));
    }
    mode_t mode = st.st_mode & 07777;
    mode_t newMode = (dwAttributes & FILE_ATTRIBUTE_READONLY) ? mode & ~0222 : mode | 0200;
    int rc = 0;
    if (S_ISREG(st.st_mode) && newMode != mode) {
        rc = fd >= 0 ? g_sys.fchmod(fd, newMode)
                     : g_sys.fchmodat(dirfd, path, newMode, AT_SYMLINK_NOFOLLOW);
        if (rc != 0 && fd < 0 && (errno == EOPNOTSUPP || errno == ENOTSUP)) rc = 0;  // a link now
    }
    int err = errno;
    if (fd >= 0) CloseQuietly(fd);
    return rc == 0 ? TRUE : FailWith(Win32FromErrno(err));
}

BOOL RemoveDirectoryAt(int dirfd, const std::string& strPath) {
    const char* path = strPath.c_str();
    if (UnlinkAt(dirfd, path, AT_REMOVEDIR) == 0) return TRUE;
    int err = errno;
    if (err == ENOTDIR) {
        struct stat st;
        if (LstatAt(dirfd, path, &st) == 0 && S_ISLNK(st.st_mode)) {
            if (UnlinkAt(dirfd, path, 0) == 0) return TRUE;
            return FailWith(ErrorAt(errno, dirfd, strPath));
        }
        return FailWith(ERROR_DIRECTORY);
    }
    if (err == ENOTEMPTY || err == EEXIST) return FailWith(ERROR_DIR_NOT_EMPTY);
    return FailWith(ErrorAt(err, dirfd, strPath));
}

BOOL CheckEffectiveAccess(LPCWSTR szwPath, DWORD dwAccess) {
    std::string strPath = PathArg(szwPath);
    if (strPath.empty()) return FailWith(ERROR_PATH_NOT_FOUND);
    int mode = F_OK;
    if (dwAccess & (GENERIC_READ | GENERIC_ALL)) mode |= R_OK;
    if (dwAccess & (GENERIC_WRITE | GENERIC_ALL)) mode |= W_OK;
    if (dwAccess & (GENERIC_EXECUTE | GENERIC_ALL)) mode |= X_OK;
    if (g_sys.faccessat(AT_FDCWD, strPath.c_str(), mode, AT_EACCESS) != 0) {
        return FailWith(ErrorAt(errno, AT_FDCWD, strPath));
    }
    return TRUE;
}

std::unique_ptr<FsDir> FsDir::Open(LPCWSTR szwPath) {
    std::string strPath = PathArg(szwPath);
    if (strPath.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return nullptr;
    }
    int fd = OpenFolderAt(AT_FDCWD, strPath);
    return fd < 0 ? nullptr : std::unique_ptr<FsDir>(new FsDir(fd));
}

FsDir::~FsDir() { CloseQuietly(m_fd); }

std::unique_ptr<FsDir> FsDir::OpenChild(const std::string& strName) const {
    if (!ValidEntryName(strName)) {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    int fd = OpenFolderAt(m_fd, strName);
    return fd < 0 ? nullptr : std::unique_ptr<FsDir>(new FsDir(fd));
}

BOOL FsDir::List(std::vector<FsDirEntry>* pEntries) const {
    pEntries->clear();
    // A new open file description, so each listing starts at the beginning.
    int fd = g_sys.openat(m_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) return FailWith(Win32FromErrno(errno));
    std::vector<Listed> listed;
    if (int err = ReadFolder(fd, false, {}, &listed); err != 0)
        return FailWith(Win32FromErrno(err));
    pEntries->reserve(listed.size());
    for (Listed& e : listed) {
        pEntries->push_back(
            FsDirEntry{std::move(e.strName), std::move(e.wstrName), e.dwAttributes});
    }
    return TRUE;
}

DWORD FsDir::GetAttributes(const std::string& strName) const {
    if (!ValidEntryName(strName)) {
        SetLastError(ERROR_INVALID_NAME);
        return INVALID_FILE_ATTRIBUTES;
    }
    return GetAttributesAt(m_fd, strName);
}

BOOL FsDir::SetAttributes(const std::string& strName, DWORD dwAttributes) const {
    if (!ValidEntryName(strName)) return FailWith(ERROR_INVALID_NAME);
    return SetAttributesAt(m_fd, strName, dwAttributes);
}

BOOL FsDir::RemoveFile(const std::string& strName) const {
    if (!ValidEntryName(strName)) return FailWith(ERROR_INVALID_NAME);
    return DeleteFileAt(m_fd, strName);
}

BOOL FsDir::RemoveDir(const std::string& strName) const {
    if (!ValidEntryName(strName)) return FailWith(ERROR_INVALID_NAME);
    return RemoveDirectoryAt(m_fd, strName);
}

BOOL FsDir::GrantOwnerEntryRemoval() const {
    struct stat st;
    if (g_sys.fstat(m_fd, &st) != 0) return FailWith(Win32FromErrno(errno));
    const mode_t need = S_IWUSR | S_IXUSR;
    if (st.st_uid != g_sys.geteuid() || (st.st_mode & need) == need) return FailWith(0);
    if (g_sys.fchmod(m_fd, (st.st_mode & 07777) | need) != 0)
        return FailWith(Win32FromErrno(errno));
    return TRUE;
}

}  // namespace QZPLAT

using namespace QZPLAT;

extern "C" DWORD GetFileAttributesW(LPCWSTR lpFileName) {
    std::string strPath = PathArg(lpFileName);
    if (strPath.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_FILE_ATTRIBUTES;
    }
    return GetAttributesAt(AT_FDCWD, strPath);
}

extern "C" BOOL SetFileAttributesW(LPCWSTR lpFileName, DWORD dwFileAttributes) {
    std::string strPath = PathArg(lpFileName);
    if (strPath.empty()) return FailWith(ERROR_PATH_NOT_FOUND);
    return SetAttributesAt(AT_FDCWD, strPath, dwFileAttributes);
}

extern "C" BOOL CreateDirectoryW(LPCWSTR lpPathName, LPSECURITY_ATTRIBUTES) {
    std::string strPath = PathArg(lpPathName);
    if (strPath.empty()) return FailWith(ERROR_PATH_NOT_FOUND);
    if (g_sys.mkdir(strPath.c_str(), 0777) == 0) return TRUE;
    switch (errno) {
        case EEXIST:
            return FailWith(ERROR_ALREADY_EXISTS);
        case ENOENT:
        case ENOTDIR:
            return FailWith(ERROR_PATH_NOT_FOUND);
        default:
            return FailWith(Win32FromErrno(errno));
    }
}

extern "C" BOOL RemoveDirectoryW(LPCWSTR lpPathName) {
    std::string strPath = PathArg(lpPathName);
    if (strPath.empty()) return FailWith(ERROR_PATH_NOT_FOUND);
    return RemoveDirectoryAt(AT_FDCWD, strPath);
}

extern "C" HANDLE FindFirstFileW(LPCWSTR lpFileName, LPWIN32_FIND_DATAW lpFindFileData) {
    std::string strPattern = PathArg(lpFileName);
    std::string::size_type slash = strPattern.rfind('/');
    std::string strFolder = slash == std::string::npos ? "."
                            : slash == 0               ? "/"
                                                       : strPattern.substr(0, slash);
    std::wstring wstrMask =
        Upper(Utf8ToWide(slash == std::string::npos ? strPattern : strPattern.substr(slash + 1)));
    if (wstrMask == L"*.*") wstrMask = L"*";
    if (wstrMask.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    int fd = g_sys.open(strFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) {
        SetLastError(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND
                                                         : Win32FromErrno(errno));
        return INVALID_HANDLE_VALUE;
    }
    std::vector<Listed> listed;
    if (int err = ReadFolder(fd, true, wstrMask, &listed); err != 0) {
        SetLastErrorFromErrno(err);
        return INVALID_HANDLE_VALUE;
    }
    if (listed.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    FillFindData(listed.front(), lpFindFileData);
    return RegisterHandle(std::make_shared<FindObject>(std::move(listed)));
}

extern "C" BOOL FindNextFileW(HANDLE hFindFile, LPWIN32_FIND_DATAW lpFindFileData) {
    std::shared_ptr<FindObject> pFind = LookupHandle<FindObject>(hFindFile);
    if (!pFind) return FailWith(ERROR_INVALID_HANDLE);
    std::lock_guard<std::mutex> guard(pFind->m_lock);
    if (pFind->m_next >= pFind->m_entries.size()) return FailWith(ERROR_NO_MORE_FILES);
    FillFindData(pFind->m_entries[pFind->m_next++], lpFindFileData);
    return TRUE;
}

extern "C" BOOL FindClose(HANDLE hFindFile) {
    if (!LookupHandle<FindObject>(hFindFile) || !UnregisterHandle(hFindFile)) {
        return FailWith(ERROR_INVALID_HANDLE);
    }
    return TRUE;
}
