// GlobalMemoryStatusEx from /proc/meminfo, /proc/self/status and
// RLIMIT_AS (see win/memory.h).  Read into stack buffers: the new handler
// asks for it when memory has run out.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/resource.h>

#include "platform/syscalls.h"
#include "win/memory.h"

namespace {

// The user address space of x86-64 (47 bits) when RLIMIT_AS sets none.
constexpr DWORDLONG c_cbUserAddressSpace = 0x800000000000ull;

// Reads a small /proc file whole into buf (terminated); false on failure.
bool ReadProcFile(const char* szPath, char* pBuffer, size_t cbBuffer) {
    const int fd = QZPLAT::g_sys.open(szPath, O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) return false;
    size_t cb = 0;
    while (cb < cbBuffer - 1) {
        const ssize_t n = QZPLAT::g_sys.read(fd, pBuffer + cb, cbBuffer - 1 - cb);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        cb += static_cast<size_t>(n);
    }
    QZPLAT::g_sys.close(fd);
    pBuffer[cb] = '\0';
    return cb > 0;
}

// The value of "<szKey> <n> kB" in bytes; 0 when the line is missing.
DWORDLONG KilobytesOf(const char* pText, const char* szKey) {
    const size_t cchKey = strlen(szKey);
    for (const char* p = pText; p != nullptr && *p != '\0';) {
        if (strncmp(p, szKey, cchKey) == 0) {
            p += cchKey;
            while (*p == ' ' || *p == '\t') ++p;
            DWORDLONG n = 0;
            while (*p >= '0' && *p <= '9') n = n * 10 + static_cast<DWORDLONG>(*p++ - '0');
            return n * 1024;
        }
        p = strchr(p, '\n');
        if (p != nullptr) ++p;
    }
    return 0;
}

}  // namespace

extern "C" BOOL GlobalMemoryStatusEx(LPMEMORYSTATUSEX lpBuffer) {
    if (lpBuffer == nullptr || lpBuffer->dwLength != sizeof(MEMORYSTATUSEX)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const int nSavedErrno = errno;
    char szInfo[8192];
    if (!ReadProcFile("/proc/meminfo", szInfo, sizeof szInfo)) {
        errno = nSavedErrno;
        SetLastError(ERROR_GEN_FAILURE);
        return FALSE;
    }
    lpBuffer->ullTotalPhys = KilobytesOf(szInfo, "MemTotal:");
    lpBuffer->ullAvailPhys = KilobytesOf(szInfo, "MemAvailable:");
    const DWORDLONG cbCommitLimit = KilobytesOf(szInfo, "CommitLimit:");
    const DWORDLONG cbCommitted = KilobytesOf(szInfo, "Committed_AS:");
    lpBuffer->ullTotalPageFile = cbCommitLimit;
    lpBuffer->ullAvailPageFile = cbCommitLimit > cbCommitted ? cbCommitLimit - cbCommitted : 0;
    struct rlimit limit = {};
    DWORDLONG cbVirtual = c_cbUserAddressSpace;
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        limit.rlim_cur < cbVirtual) {
        cbVirtual = limit.rlim_cur;
    }
    DWORDLONG cbUsed = 0;
    if (ReadProcFile("/proc/self/status", szInfo, sizeof szInfo)) {
        cbUsed = KilobytesOf(szInfo, "VmSize:");
    }
    lpBuffer->ullTotalVirtual = cbVirtual;
    lpBuffer->ullAvailVirtual = cbVirtual > cbUsed ? cbVirtual - cbUsed : 0;
    lpBuffer->ullAvailExtendedVirtual = 0;
    lpBuffer->dwMemoryLoad =
        lpBuffer->ullTotalPhys == 0
            ? 0
            : static_cast<DWORD>(100 - lpBuffer->ullAvailPhys * 100 / lpBuffer->ullTotalPhys);
    errno = nSavedErrno;
    return TRUE;
}
