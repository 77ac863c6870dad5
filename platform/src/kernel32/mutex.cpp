// Mutexes: unnamed and process-local ones inside the process, named ones
// shared by every process of the user through lock files.
//
// A named mutex is a file in the user's named-object folder, held with OFD
// locks (which belong to an open file description, so they conflict between
// processes and between descriptors, and the kernel drops them when the
// last descriptor closes, also when the holder is killed):
//   byte 0  "handle":   a shared lock for as long as a process has a handle
//   byte 1  "owner":    an exclusive lock held by the process that owns it
//   byte 2  "creation": an exclusive lock that orders concurrent creators
// A creator takes the creation lock, asks whether anyone else holds a
// handle lock (183 if so, 0 if not), takes its own handle lock (and, for a
// new mutex with initial ownership, the owner lock), and lets the creation
// lock go; so of several processes creating one new name at once exactly
// one sees 0.  The file itself means nothing and stays after the last
// close.
//
// Inside a process, every handle of one name shares one core: one
// descriptor, the owning thread and its recursion count.  Ownership is
// taken in the process first (threads queue on the core's condition
// variable), then across processes on the owner byte.  A timed wait for the
// owner byte polls it, sleeping through g_sys.nanosleep, since OFD locks
// have no timed wait.
//
// Not provided: abandonment (a thread or process that ends while owning
// releases the mutex silently: waiters get WAIT_OBJECT_0, not
// WAIT_ABANDONED), security attributes, OpenMutexW.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "named_objects.h"
#include "ofd_lock.h"
#include "platform/root.h"
#include "platform/syscalls.h"
#include "platform/utf.h"
#include "platform/waitable.h"
#include "sha256.h"
#include "win/process.h"
#include "win/sync.h"

namespace QZPLAT {

std::wstring_view StripLocalPrefix(std::wstring_view name) {
    constexpr std::wstring_view c_wsvLocal = L"Local\\";
    if (name.substr(0, c_wsvLocal.size()) == c_wsvLocal) name.remove_prefix(c_wsvLocal.size());
    return name;
}

bool IsProcessLocalName(std::wstring_view name, DWORD dwProcessId) {
    const std::wstring suffix = L"-" + std::to_wstring(dwProcessId);
    return name.ends_with(suffix);
}

std::string NamedObjectFileName(std::wstring_view name) {
    static const char c_szHex[] = "0123456789ABCDEF";
    if (Utf16Length(name) > c_nMaxObjectNameUnits) return std::string();
    // A name with a surrogate or beyond U+10FFFF has no exact UTF-8 form.
    const bool bScalars = std::all_of(name.begin(), name.end(), [](wchar_t c) {
        return static_cast<uint32_t>(c) <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
    });
    if (bScalars && Utf8Length(name) <= 255) {
        std::string utf8 = WideToUtf8(name);
        std::string out;
        for (size_t i = 0; i < utf8.size(); ++i) {
            unsigned char c = static_cast<unsigned char>(utf8[i]);
            bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                         (c >= '0' && c <= '9') || c == '-' || c == '_' || (c == '.' && i != 0);
            if (plain) {
                out += static_cast<char>(c);
            } else {
                out += '%';
                out += c_szHex[c >> 4];
                out += c_szHex[c & 15];
            }
        }
        if (out.size() <= 255) return out;
    }
    // '#' is never left plain, so no readable name looks like a digest.
    std::string out = "#";
    for (uint8_t b : Sha256(WideToUtf16Le(name))) {
        out += "0123456789abcdef"[b >> 4];
        out += "0123456789abcdef"[b & 15];
    }
    return out;
}

std::string NamedObjectFolder(uid_t uid, const char* runUserBase, const char* tmpBase) {
    std::string root = PlatformRootPath("run");
    if (!root.empty()) return root;
    std::string runUser = std::string(runUserBase) + "/" + std::to_string(uid);
    struct stat st;
    if (g_sys.lstat(runUser.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid)
        return runUser + "/ternavo";
    return std::string(tmpBase) + "/ternavo-" + std::to_string(uid);
}

int OpenOwnedFolder(const std::string& path, uid_t uid) {
    if (g_sys.mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        SetLastErrorFromErrno(errno, ErrnoContext::kDirectory);
        return -1;
    }
    int fd = g_sys.open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd < 0) {
        SetLastErrorFromErrno(errno, ErrnoContext::kDirectory);
        return -1;
    }
    struct stat st;
    if (g_sys.fstat(fd, &st) != 0) {
        SetLastErrorFromErrno(errno);
        g_sys.close(fd);
        return -1;
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != uid) {
        SetLastError(ERROR_ACCESS_DENIED);
        g_sys.close(fd);
        return -1;
    }
    if ((st.st_mode & 077) != 0) g_sys.fchmod(fd, 0700);
    return fd;
}

namespace {

enum : off_t { kHandleByte = 0, kOwnerByte = 1, kCreationByte = 2 };

// True when a descriptor other than fd holds a lock on the byte.
bool OthersHoldByte(int fd, off_t byte, bool* pbOthers) {
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = byte;
    lock.l_len = 1;
    if (g_sys.fcntl_lock(fd, F_OFD_GETLK, &lock) != 0) return false;
    *pbOthers = lock.l_type != F_UNLCK;
    return true;
}

class MutexCore {
public:
    MutexCore(std::wstring name, int fd) : m_name(std::move(name)), m_fd(fd) {
        InitMonotonicCond(&m_cond);
    }
    ~MutexCore() {
        pthread_cond_destroy(&m_cond);
        pthread_mutex_destroy(&m_mutex);
    }

    const std::wstring& Name() const { return m_name; }
    int Fd() const { return m_fd; }
    void CloseFd() {
        if (m_fd >= 0) g_sys.close(m_fd);
        m_fd = -1;
    }

    // The creator's initial ownership (the owner byte is already held).
    void TakeInitialOwnership() {
        ScopedPthreadLock guard(&m_mutex);
        m_dwOwner = GetCurrentThreadId();
        m_dwCount = 1;
    }

    DWORD Acquire(DWORD dwMilliseconds) {
        WaitLimit limit(dwMilliseconds);
        DWORD dwSelf = GetCurrentThreadId();
        {
            ScopedPthreadLock guard(&m_mutex);
            if (m_dwOwner == dwSelf) {
                ++m_dwCount;
                return WAIT_OBJECT_0;
            }
            if (!CondWaitReady(&m_cond, &m_mutex, limit, [this] { return m_dwOwner == 0; }))
                return WAIT_TIMEOUT;
            // Claimed in the process (count 0 until the owner byte is held).
            m_dwOwner = dwSelf;
        }
        DWORD dwResult = m_fd < 0 ? WAIT_OBJECT_0 : LockOwnerByte(limit.Deadline());
        ScopedPthreadLock guard(&m_mutex);
        if (dwResult == WAIT_OBJECT_0) {
            m_dwCount = 1;
        } else {
            m_dwOwner = 0;
            pthread_cond_signal(&m_cond);
        }
        return dwResult;
    }

    BOOL Release() {
        ScopedPthreadLock guard(&m_mutex);
        if (m_dwOwner != GetCurrentThreadId() || m_dwCount == 0) {
            SetLastError(ERROR_NOT_OWNER);
            return FALSE;
        }
        if (--m_dwCount == 0) {
            if (m_fd >= 0) LockByte(m_fd, F_OFD_SETLK, F_UNLCK, kOwnerByte);
            m_dwOwner = 0;
            pthread_cond_signal(&m_cond);
        }
        return TRUE;
    }

private:
    DWORD LockOwnerByte(const struct timespec* pDeadline) {
        if (pDeadline == nullptr) {
            if (LockByte(m_fd, F_OFD_SETLKW, F_WRLCK, kOwnerByte) == 0) return WAIT_OBJECT_0;
            SetLastErrorFromErrno(errno);
            return WAIT_FAILED;
        }
        long nsStep = 1000000;
        for (;;) {
            if (LockByte(m_fd, F_OFD_SETLK, F_WRLCK, kOwnerByte) == 0) return WAIT_OBJECT_0;
            if (errno != EAGAIN && errno != EACCES) {
                SetLastErrorFromErrno(errno);
                return WAIT_FAILED;
            }
            struct timespec now = {0, 0};
            g_sys.clock_gettime(CLOCK_MONOTONIC, &now);
            long long nsLeft =
                (static_cast<long long>(pDeadline->tv_sec) - now.tv_sec) * 1000000000LL +
                (pDeadline->tv_nsec - now.tv_nsec);
            if (nsLeft <= 0) return WAIT_TIMEOUT;
            struct timespec delay = {0, static_cast<long>(std::min<long long>(nsLeft, nsStep))};
            g_sys.nanosleep(&delay, nullptr);
            nsStep = std::min(nsStep * 2, 16000000L);
        }
    }

    const std::wstring m_name;
    int m_fd;
    pthread_mutex_t m_mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t m_cond;
    DWORD m_dwOwner = 0;  // thread id, 0 when free
    DWORD m_dwCount = 0;  // recursion count of the owner
};

// The cores of named mutexes of this process, by name.  Creation and the
// last close of a name are serialised on its lock, so a name never has two
// cores and a closing core's descriptor is gone before a new one is made.
struct NamedCores {
    std::mutex m_lock;
    std::unordered_map<std::wstring, std::weak_ptr<MutexCore>> m_cores;
};

NamedCores& Cores() {
    static NamedCores* s_pCores = new NamedCores;
    return *s_pCores;
}

// Shared ownership of a core; the last reference closes the descriptor and
// forgets the name.
std::shared_ptr<MutexCore> AdoptCore(MutexCore* pCore, bool bNamed) {
    if (!bNamed) return std::shared_ptr<MutexCore>(pCore);
    return std::shared_ptr<MutexCore>(pCore, [](MutexCore* p) {
        {
            NamedCores& cores = Cores();
            std::lock_guard<std::mutex> guard(cores.m_lock);
            p->CloseFd();
            auto it = cores.m_cores.find(p->Name());
            if (it != cores.m_cores.end() && it->second.expired()) cores.m_cores.erase(it);
        }
        delete p;
    });
}

class MutexHandle : public Waitable {
public:
    explicit MutexHandle(std::shared_ptr<MutexCore> pCore) : m_pCore(std::move(pCore)) {}
    DWORD Wait(DWORD dwMilliseconds) override { return m_pCore->Acquire(dwMilliseconds); }
    BOOL Release() { return m_pCore->Release(); }

private:
    std::shared_ptr<MutexCore> m_pCore;
};

// Opens the lock file of a shared name and joins it: *pbExisted tells
// whether another handle anywhere already had it.  -1 with the last error
// set on failure.
int JoinSharedMutex(const std::wstring& name, bool bInitialOwner, bool* pbExisted, bool* pbOwned) {
    std::string fileName = NamedObjectFileName(name);
    if (fileName.empty()) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return -1;
    }
    if (int err = MakePlatformRoot(); err != 0) {
        // A root whose parent is missing or no folder: its path is not found.
        SetLastError(err == ENOENT || err == ENOTDIR ? ERROR_PATH_NOT_FOUND : Win32FromErrno(err));
        return -1;
    }
    uid_t uid = g_sys.geteuid();
    int dirFd = OpenOwnedFolder(NamedObjectFolder(uid, "/run/user", "/tmp"), uid);
    if (dirFd < 0) return -1;
    int fd = g_sys.openat(dirFd, fileName.c_str(),
                          O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    int openErrno = errno;
    g_sys.close(dirFd);
    if (fd < 0) {
        SetLastErrorFromErrno(openErrno);
        return -1;
    }
    struct stat st;
    if (g_sys.fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        SetLastError(ERROR_ACCESS_DENIED);
        g_sys.close(fd);
        return -1;
    }
    if (LockByte(fd, F_OFD_SETLKW, F_WRLCK, kCreationByte) != 0) {
        SetLastErrorFromErrno(errno);
        g_sys.close(fd);
        return -1;
    }
    bool bOk = OthersHoldByte(fd, kHandleByte, pbExisted) &&
               LockByte(fd, F_OFD_SETLK, F_RDLCK, kHandleByte) == 0;
    int lockErrno = errno;
    // No handle anywhere means no owner either, so the owner byte is free.
    *pbOwned =
        bOk && !*pbExisted && bInitialOwner && LockByte(fd, F_OFD_SETLK, F_WRLCK, kOwnerByte) == 0;
    LockByte(fd, F_OFD_SETLK, F_UNLCK, kCreationByte);
    if (!bOk) {
        SetLastErrorFromErrno(lockErrno);
        g_sys.close(fd);
        return -1;
    }
    return fd;
}

HANDLE CreateNamedMutex(std::wstring name, bool bInitialOwner) {
    NamedCores& cores = Cores();
    std::lock_guard<std::mutex> guard(cores.m_lock);
    auto it = cores.m_cores.find(name);
    if (it != cores.m_cores.end()) {
        if (std::shared_ptr<MutexCore> pCore = it->second.lock()) {
            HANDLE h = RegisterHandle(std::make_shared<MutexHandle>(std::move(pCore)));
            SetLastError(ERROR_ALREADY_EXISTS);
            return h;
        }
    }
    bool bExisted = false;
    bool bOwned = bInitialOwner;
    int fd = -1;
    if (!IsProcessLocalName(name, GetCurrentProcessId())) {
        fd = JoinSharedMutex(name, bInitialOwner, &bExisted, &bOwned);
        if (fd < 0) return nullptr;
    }
    std::shared_ptr<MutexCore> pCore = AdoptCore(new MutexCore(name, fd), true);
    if (bOwned) pCore->TakeInitialOwnership();
    cores.m_cores[name] = pCore;
    HANDLE h = RegisterHandle(std::make_shared<MutexHandle>(std::move(pCore)));
    SetLastError(bExisted ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return h;
}

}  // namespace
}  // namespace QZPLAT

extern "C" {

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner, LPCWSTR lpName) {
    std::wstring_view name =
        lpName == nullptr ? std::wstring_view() : QZPLAT::StripLocalPrefix(lpName);
    if (QZPLAT::Utf16Length(name) > QZPLAT::c_nMaxObjectNameUnits) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return nullptr;
    }
    if (!name.empty()) return QZPLAT::CreateNamedMutex(std::wstring(name), bInitialOwner != FALSE);
    std::shared_ptr<QZPLAT::MutexCore> pCore =
        QZPLAT::AdoptCore(new QZPLAT::MutexCore(L"", -1), false);
    if (bInitialOwner) pCore->TakeInitialOwnership();
    HANDLE h = QZPLAT::RegisterHandle(std::make_shared<QZPLAT::MutexHandle>(std::move(pCore)));
    SetLastError(ERROR_SUCCESS);
    return h;
}

BOOL ReleaseMutex(HANDLE hMutex) {
    std::shared_ptr<QZPLAT::MutexHandle> pMutex = QZPLAT::LookupHandle<QZPLAT::MutexHandle>(hMutex);
    if (!pMutex) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return pMutex->Release();
}

}  // extern "C"
