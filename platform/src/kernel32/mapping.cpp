// File mappings.  A mapping object ("section") owns a descriptor: a memfd
// for page-file mappings, or its own descriptor of the file, so views can
// still be made after the file handle is closed.  Every view is its own
// mmap of that descriptor and holds a reference to the section, so a named
// section lives while any handle or view of it exists, as on Windows.
//
// Named sections are objects of this process only; names compare
// case-insensitively, and "Local\" names are the same as unprefixed ones.
// So are page-file sections across fork: a forked child gets a descriptor
// of its own for each, with the content of the moment, and its views are
// moved onto it, so neither process changes the other's (a view made copy
// on write keeps its private pages).  File views stay shared, as the file is.
// A file section is counted per inode in this process and holds the
// file's "mapped" marker for other processes, so that the file calls refuse
// to shrink the file while the section (or a view of it) exists: a view
// would raise SIGBUS on the lost pages.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <sys/mman.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <set>

#include "file_internal.h"
#include "platform/syscalls.h"
#include "platform/utf.h"

namespace QZPLAT {
namespace {

struct Section {
    int fd = -1;
    uint64_t cbSize = 0;
    DWORD dwProtect = 0;
    bool bFile = false;
    InodeKey key;
    std::wstring wstrName;  // canonical; empty for an unnamed section
    int fdForChild = -1;    // page-file: the copy a child takes at fork
    bool bMovedAtFork = false;
    ~Section();
};

class MappingObject : public HandleObject {
public:
    explicit MappingObject(std::shared_ptr<Section> pSection) : m_pSection(std::move(pSection)) {}
    const std::shared_ptr<Section> m_pSection;
};

struct View {
    size_t cbLength;
    std::shared_ptr<Section> pSection;
    uint64_t offset = 0;
    int prot = 0;
    bool bShared = true;
};

struct Registry {
    std::mutex m_namesLock;
    std::map<std::wstring, std::weak_ptr<Section>> m_names;
    std::mutex m_viewsLock;
    std::map<uintptr_t, View> m_views;
    std::set<Section*> m_memorySections;  // under m_viewsLock
};

void LockViewsForFork();
void UnlockViewsInParent();
void OwnSectionsInChild();

// Never destroyed, so views can be unmapped from static destructors.
Registry& Reg() {
    static Registry* s_pRegistry = [] {
        auto* p = new Registry;
        pthread_atfork(LockViewsForFork, UnlockViewsInParent, OwnSectionsInChild);
        return p;
    }();
    return *s_pRegistry;
}

// Around fork: the parent copies every page-file section into a new
// descriptor while the views lock is held (the content of the moment of the
// fork); the child takes the copies and maps its shared views onto them in
// place; the parent closes them.  System calls only after the fork (the
// child of a threaded process).  A section that could not be copied stays
// shared.
void LockViewsForFork() {
    Registry& reg = Reg();
    reg.m_viewsLock.lock();
    for (Section* pSection : reg.m_memorySections) {
        int fd = g_sys.memfd_create("qzmapping", MFD_CLOEXEC);
        bool bCopied = fd >= 0 && g_sys.ftruncate(fd, static_cast<off_t>(pSection->cbSize)) == 0;
        char abBuffer[4096];
        for (uint64_t at = 0; bCopied && at < pSection->cbSize; at += sizeof(abBuffer)) {
            const ssize_t n =
                pread(pSection->fd, abBuffer, sizeof(abBuffer), static_cast<off_t>(at));
            bCopied =
                n > 0 && pwrite(fd, abBuffer, static_cast<size_t>(n), static_cast<off_t>(at)) == n;
        }
        if (!bCopied && fd >= 0) {
            CloseQuietly(fd);
            fd = -1;
        }
        pSection->fdForChild = fd;
    }
}

void UnlockViewsInParent() {
    Registry& reg = Reg();
    for (Section* pSection : reg.m_memorySections) {
        if (pSection->fdForChild >= 0) CloseQuietly(pSection->fdForChild);
        pSection->fdForChild = -1;
    }
    reg.m_viewsLock.unlock();
}

void OwnSectionsInChild() {
    Registry& reg = Reg();
    for (Section* pSection : reg.m_memorySections) {
        if (pSection->fdForChild < 0) continue;
        CloseQuietly(pSection->fd);
        pSection->fd = pSection->fdForChild;
        pSection->fdForChild = -1;
        pSection->bMovedAtFork = true;
    }
    for (auto& [address, view] : reg.m_views) {
        Section& section = *view.pSection;
        if (section.bFile || !view.bShared || !section.bMovedAtFork) continue;
        g_sys.mmap(reinterpret_cast<void*>(address), view.cbLength, view.prot,
                   MAP_SHARED | MAP_FIXED, section.fd, static_cast<off_t>(view.offset));
    }
    for (Section* pSection : reg.m_memorySections) pSection->bMovedAtFork = false;
    reg.m_viewsLock.unlock();
}

Section::~Section() {
    if (!bFile) {
        Registry& reg = Reg();
        std::lock_guard<std::mutex> guard(reg.m_viewsLock);
        reg.m_memorySections.erase(this);
    }
    if (!wstrName.empty()) {
        Registry& reg = Reg();
        std::lock_guard<std::mutex> guard(reg.m_namesLock);
        auto it = reg.m_names.find(wstrName);
        if (it != reg.m_names.end() && it->second.expired()) reg.m_names.erase(it);
    }
    if (bFile) InodeRemoveSection(key);
    if (fd >= 0) CloseQuietly(fd);
}

std::wstring CanonicalName(LPCWSTR szwName) {
    std::wstring_view name(szwName);
    constexpr std::wstring_view c_wsvLocal = L"LOCAL\\";
    std::wstring wstr;
    wstr.reserve(name.size());
    for (wchar_t c : name) wstr.push_back(ToUpperInvariant(c));
    if (wstr.compare(0, c_wsvLocal.size(), c_wsvLocal) == 0) wstr.erase(0, c_wsvLocal.size());
    return wstr;
}

// The section of a new page-file mapping; null with the last error set.
std::shared_ptr<Section> NewMemorySection(uint64_t cbSize, DWORD dwProtect) {
    if (cbSize == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto pSection = std::make_shared<Section>();
    pSection->fd = g_sys.memfd_create("qzmapping", MFD_CLOEXEC);
    if (pSection->fd < 0 || g_sys.ftruncate(pSection->fd, static_cast<off_t>(cbSize)) != 0) {
        SetLastErrorFromErrno(errno);
        return nullptr;
    }
    pSection->cbSize = cbSize;
    pSection->dwProtect = dwProtect;
    Registry& reg = Reg();
    std::lock_guard<std::mutex> guard(reg.m_viewsLock);
    reg.m_memorySections.insert(pSection.get());
    return pSection;
}

// The section of a new mapping of an open file; null with the last error.
std::shared_ptr<Section> NewFileSection(HANDLE hFile, uint64_t cbSize, DWORD dwProtect) {
    std::shared_ptr<FileObject> pFile = LookupHandle<FileObject>(hFile);
    if (!pFile) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    bool bAllowed =
        dwProtect == PAGE_READWRITE ? pFile->m_bRead && pFile->m_bWrite : pFile->m_bRead;
    if (!bAllowed) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    auto pSection = std::make_shared<Section>();
    // A descriptor of its own, through a new open file description, so the
    // file handle's share markers go when the file handle is closed, as
    // sharing does on Windows; a plain duplicate where /proc is missing.
    char szProcPath[48];
    snprintf(szProcPath, sizeof(szProcPath), "/proc/self/fd/%d", pFile->m_fd);
    pSection->fd =
        g_sys.open(szProcPath, (dwProtect == PAGE_READWRITE ? O_RDWR : O_RDONLY) | O_CLOEXEC, 0);
    if (pSection->fd < 0) pSection->fd = g_sys.fcntl_int(pFile->m_fd, F_DUPFD_CLOEXEC, 0);
    if (pSection->fd < 0) {
        SetLastErrorFromErrno(errno);
        return nullptr;
    }
    // The marker first, so that the size read next stays while the section
    // lives.
    if (int err = HoldMappedMarker(pSection->fd); err != 0) {
        SetLastErrorFromErrno(err);
        return nullptr;
    }
    struct stat st;
    if (g_sys.fstat(pSection->fd, &st) != 0) {
        SetLastErrorFromErrno(errno);
        return nullptr;
    }
    uint64_t cbFile = static_cast<uint64_t>(st.st_size);
    if (cbSize == 0) {
        if (cbFile == 0) {
            SetLastError(ERROR_FILE_INVALID);
            return nullptr;
        }
        cbSize = cbFile;
    }
    if (cbSize > cbFile) {
        // Only a read-write mapping may grow the file.  The space is
        // allocated, so a full disk fails here rather than as SIGBUS later.
        if (dwProtect != PAGE_READWRITE) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        int err = g_sys.posix_fallocate(pFile->m_fd, static_cast<off_t>(cbFile),
                                        static_cast<off_t>(cbSize - cbFile));
        if (err != 0) {
            SetLastErrorFromErrno(err);
            return nullptr;
        }
    }
    pSection->cbSize = cbSize;
    pSection->dwProtect = dwProtect;
    pSection->bFile = true;
    pSection->key = pFile->m_key;
    InodeAddSection(pSection->key);
    return pSection;
}

}  // namespace
}  // namespace QZPLAT

using namespace QZPLAT;

extern "C" HANDLE CreateFileMappingW(HANDLE hFile, LPSECURITY_ATTRIBUTES, DWORD flProtect,
                                     DWORD dwMaximumSizeHigh, DWORD dwMaximumSizeLow,
                                     LPCWSTR lpName) {
    DWORD dwProtect = flProtect & 0xFFu;  // the SEC_* bits change nothing here
    if (dwProtect != PAGE_READONLY && dwProtect != PAGE_READWRITE && dwProtect != PAGE_WRITECOPY) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    uint64_t cbSize = (static_cast<uint64_t>(dwMaximumSizeHigh) << 32) | dwMaximumSizeLow;
    std::wstring wstrName = lpName != nullptr && *lpName != L'\0' ? CanonicalName(lpName) : L"";

    Registry& reg = Reg();
    std::unique_lock<std::mutex> names(reg.m_namesLock, std::defer_lock);
    if (!wstrName.empty()) {
        // Held across the creation, so two threads creating one name agree.
        names.lock();
        auto it = reg.m_names.find(wstrName);
        if (it != reg.m_names.end()) {
            if (std::shared_ptr<Section> pExisting = it->second.lock()) {
                HANDLE h = RegisterHandle(std::make_shared<MappingObject>(std::move(pExisting)));
                SetLastError(ERROR_ALREADY_EXISTS);
                return h;
            }
        }
    }
    std::shared_ptr<Section> pSection = hFile == INVALID_HANDLE_VALUE
                                            ? NewMemorySection(cbSize, dwProtect)
                                            : NewFileSection(hFile, cbSize, dwProtect);
    if (!pSection) return nullptr;
    if (!wstrName.empty()) {
        pSection->wstrName = wstrName;
        reg.m_names[wstrName] = pSection;
    }
    HANDLE h = RegisterHandle(std::make_shared<MappingObject>(std::move(pSection)));
    SetLastError(ERROR_SUCCESS);
    return h;
}

extern "C" LPVOID MapViewOfFile(HANDLE hFileMappingObject, DWORD dwDesiredAccess,
                                DWORD dwFileOffsetHigh, DWORD dwFileOffsetLow,
                                SIZE_T dwNumberOfBytesToMap) {
    std::shared_ptr<MappingObject> pMapping = LookupHandle<MappingObject>(hFileMappingObject);
    if (!pMapping) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    const std::shared_ptr<Section>& pSection = pMapping->m_pSection;
    bool bWrite = (dwDesiredAccess & FILE_MAP_WRITE) != 0;
    bool bCopy = !bWrite && (dwDesiredAccess & FILE_MAP_COPY) != 0;
    if (!bWrite && !bCopy && (dwDesiredAccess & FILE_MAP_READ) == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (bWrite && pSection->dwProtect != PAGE_READWRITE) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    uint64_t offset = (static_cast<uint64_t>(dwFileOffsetHigh) << 32) | dwFileOffsetLow;
    static const uint64_t s_cbPage = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    if (offset % s_cbPage != 0) {
        SetLastError(ERROR_MAPPED_ALIGNMENT);
        return nullptr;
    }
    if (offset >= pSection->cbSize || dwNumberOfBytesToMap > pSection->cbSize - offset) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    size_t cbLength = dwNumberOfBytesToMap != 0 ? dwNumberOfBytesToMap
                                                : static_cast<size_t>(pSection->cbSize - offset);
    int prot = bWrite || bCopy ? PROT_READ | PROT_WRITE : PROT_READ;
    void* p = g_sys.mmap(nullptr, cbLength, prot, bCopy ? MAP_PRIVATE : MAP_SHARED, pSection->fd,
                         static_cast<off_t>(offset));
    if (p == MAP_FAILED) {
        SetLastErrorFromErrno(errno);
        return nullptr;
    }
    Registry& reg = Reg();
    std::lock_guard<std::mutex> guard(reg.m_viewsLock);
    reg.m_views[reinterpret_cast<uintptr_t>(p)] = View{cbLength, pSection, offset, prot, !bCopy};
    return p;
}

extern "C" BOOL UnmapViewOfFile(LPCVOID lpBaseAddress) {
    Registry& reg = Reg();
    View view;
    {
        std::lock_guard<std::mutex> guard(reg.m_viewsLock);
        auto it = reg.m_views.find(reinterpret_cast<uintptr_t>(lpBaseAddress));
        if (it == reg.m_views.end()) {
            SetLastError(ERROR_INVALID_ADDRESS);
            return FALSE;
        }
        view = std::move(it->second);
        reg.m_views.erase(it);
    }
    int rc = g_sys.munmap(const_cast<void*>(lpBaseAddress), view.cbLength);
    int err = errno;
    view.pSection.reset();  // may free the section outside the views lock
    if (rc != 0) {
        SetLastErrorFromErrno(err);
        return FALSE;
    }
    return TRUE;
}
