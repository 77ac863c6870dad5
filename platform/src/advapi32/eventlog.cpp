// Event sources and their reports (see win/eventlog.h).
//
// Nothing on the paths of opening a source, reporting and closing
// allocates, so that a crash handler can report from a process whose heap
// is no longer usable: sources are slots of a fixed table, a line is built
// in a buffer on the stack, the platform root is read from the environment
// as it stands, and the syslog socket is opened once and kept.
//
// A report on a handle that another thread closes at the same moment may
// carry the name of a source opened into the same slot right afterwards;
// it never reads freed memory.
#include "win/eventlog.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string_view>

#include "platform/handle.h"
#include "platform/root.h"
#include "platform/syscalls.h"
#include "platform/utf.h"

namespace {

using QZPLAT::g_sys;

constexpr size_t c_nSourceSlots = 64;
constexpr size_t c_nSourceNameMax = 255;
// Large enough for the crash report and the reporters' texts in one piece;
// small enough for a signal stack.
constexpr size_t c_nLineBuffer = 8192;
constexpr char c_szLogName[] = "/eventlog.log";
constexpr char c_szSyslogPath[] = "/dev/log";

// --- Sources -------------------------------------------------------------

enum : uint32_t { kSlotFree, kSlotClaimed, kSlotOpen };

struct EventSource {
    std::atomic<uint32_t> nState{kSlotFree};
    size_t cbName = 0;
    char szName[c_nSourceNameMax + 1] = {};
};

constinit EventSource g_aSources[c_nSourceSlots];
constinit std::atomic<int> g_fdSyslog{-1};

// The process's syslog socket, opened on first use (-1 with errno set when
// it cannot be).
int SyslogSocket() {
    int fd = g_fdSyslog.load(std::memory_order_acquire);
    if (fd >= 0) return fd;
    fd = g_sys.socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int nExpected = -1;
    if (!g_fdSyslog.compare_exchange_strong(nExpected, fd, std::memory_order_acq_rel)) {
        g_sys.close(fd);
        return nExpected;
    }
    return fd;
}

// The UTF-8 of a source name, cut to whole characters that fit the slot.
size_t CopySourceName(LPCWSTR pszSource, char* pszOut) {
    size_t cb = 0;
    for (const WCHAR* p = pszSource; *p != L'\0'; ++p) {
        char ach[4];
        size_t n = 0;
        QZPLAT::EncodeUtf8(static_cast<uint32_t>(*p), [&](char c) { ach[n++] = c; });
        if (cb + n > c_nSourceNameMax) break;
        std::memcpy(pszOut + cb, ach, n);
        cb += n;
    }
    pszOut[cb] = '\0';
    return cb;
}

HANDLE OpenSource(LPCWSTR pszServer, LPCWSTR pszSource) {
    if (pszServer != nullptr && *pszServer != L'\0') {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    if (pszSource == nullptr || *pszSource == L'\0') {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Opened ahead so that a report never has to; a failure shows when a
    // report needs the socket.
    SyslogSocket();
    for (EventSource& source : g_aSources) {
        uint32_t nExpected = kSlotFree;
        if (source.nState.compare_exchange_strong(nExpected, kSlotClaimed,
                                                  std::memory_order_acq_rel)) {
            source.cbName = CopySourceName(pszSource, source.szName);
            source.nState.store(kSlotOpen, std::memory_order_release);
            return &source;
        }
    }
    SetLastError(ERROR_TOO_MANY_OPEN_FILES);
    return nullptr;
}

// The open source behind a handle, or null.
EventSource* FindSource(HANDLE h) {
    const uintptr_t p = reinterpret_cast<uintptr_t>(h);
    const uintptr_t pFirst = reinterpret_cast<uintptr_t>(&g_aSources[0]);
    if (p < pFirst || p >= pFirst + sizeof(g_aSources) || (p - pFirst) % sizeof(EventSource) != 0)
        return nullptr;
    EventSource* pSource = &g_aSources[(p - pFirst) / sizeof(EventSource)];
    return pSource->nState.load(std::memory_order_acquire) == kSlotOpen ? pSource : nullptr;
}

BOOL CloseSource(HANDLE h) {
    EventSource* pSource = FindSource(h);
    uint32_t nExpected = kSlotOpen;
    if (pSource == nullptr ||
        !pSource->nState.compare_exchange_strong(nExpected, kSlotFree, std::memory_order_acq_rel)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

// --- Event text ----------------------------------------------------------

struct EventType {
    WORD wType;
    const char* pszName;
    int nSyslogSeverity;  // LOG_ERR 3, LOG_WARNING 4, LOG_NOTICE 5, LOG_INFO 6
};

constexpr EventType c_aTypes[] = {
    {EVENTLOG_SUCCESS, "success", 5},
    {EVENTLOG_ERROR_TYPE, "error", 3},
    {EVENTLOG_WARNING_TYPE, "warning", 4},
    {EVENTLOG_INFORMATION_TYPE, "information", 6},
    {EVENTLOG_AUDIT_SUCCESS, "audit-success", 5},
    {EVENTLOG_AUDIT_FAILURE, "audit-failure", 4},
};

const EventType* FindType(WORD wType) {
    for (const EventType& type : c_aTypes) {
        if (type.wType == wType) return &type;
    }
    return nullptr;
}

// One event line in a fixed buffer.  With a file descriptor the buffer is
// written out whenever it fills, so a line of any length is written in
// pieces (the caller holds the file's lock); without one, what does not fit
// is dropped.  Pieces are whole (a character, an escape), so a cut line is
// still valid UTF-8.
class LineWriter {
public:
    explicit LineWriter(int fd) : m_fd(fd) {}

    void Put(std::string_view s) {
        if (m_bCut) return;
        if (m_n + s.size() > sizeof m_ach) {
            if (m_fd < 0) {
                m_bCut = true;
                return;
            }
            Flush();
        }
        // Only raw texts longer than the buffer get here with a full one.
        while (s.size() > sizeof m_ach - m_n) {
            const size_t n = sizeof m_ach - m_n;
            std::memcpy(m_ach + m_n, s.data(), n);
            m_n += n;
            s.remove_prefix(n);
            Flush();
        }
        std::memcpy(m_ach + m_n, s.data(), s.size());
        m_n += s.size();
    }

    void Decimal(uint64_t n) {
        char ach[20];
        size_t i = sizeof ach;
        do {
            ach[--i] = static_cast<char>('0' + n % 10);
            n /= 10;
        } while (n != 0);
        Put(std::string_view(ach + i, sizeof ach - i));
    }

    // One character of text, escaped (see win/eventlog.h).
    void Escaped(uint32_t c) {
        static constexpr char c_szHex[] = "0123456789abcdef";
        switch (c) {
            case '\\':
                return Put("\\\\");
            case '\t':
                return Put("\\t");
            case '\n':
                return Put("\\n");
            case '\r':
                return Put("\\r");
            default:
                break;
        }
        if (c < 0x20 || c == 0x7F) {
            const char ach[4] = {'\\', 'x', c_szHex[c >> 4], c_szHex[c & 0xF]};
            return Put(std::string_view(ach, 4));
        }
        char ach[4];
        size_t n = 0;
        QZPLAT::EncodeUtf8(c, [&](char ch) { ach[n++] = ch; });
        Put(std::string_view(ach, n));
    }

    void EscapedUtf8(std::string_view s) {
        QZPLAT::DecodeUtf8(s, [&](char32_t c) { Escaped(static_cast<uint32_t>(c)); });
    }

    void EscapedWide(LPCWSTR psz) {
        for (const WCHAR* p = psz; *p != L'\0'; ++p) Escaped(static_cast<uint32_t>(*p));
    }

    void Hex(const BYTE* pData, size_t cb) {
        static constexpr char c_szHex[] = "0123456789abcdef";
        for (size_t i = 0; i < cb; ++i) {
            const char ach[2] = {c_szHex[pData[i] >> 4], c_szHex[pData[i] & 0xF]};
            Put(std::string_view(ach, 2));
        }
    }

    // Writes out what the buffer holds (file mode).  False once a write
    // failed; Error() is its errno.
    bool Flush() {
        size_t nDone = 0;
        while (m_nError == 0 && nDone < m_n) {
            const ssize_t n = g_sys.write(m_fd, m_ach + nDone, m_n - nDone);
            if (n > 0) {
                nDone += static_cast<size_t>(n);
            } else if (n < 0 && errno != EINTR) {
                m_nError = errno;
            } else if (n == 0) {
                m_nError = EIO;
            }
        }
        m_n = 0;
        return m_nError == 0;
    }

    int Error() const { return m_nError; }
    const char* Data() const { return m_ach; }
    size_t Size() const { return m_n; }

private:
    int m_fd;
    size_t m_n = 0;
    bool m_bCut = false;
    int m_nError = 0;
    char m_ach[c_nLineBuffer];
};

struct Event {
    std::string_view source;
    const EventType* pType;
    WORD wCategory;
    DWORD dwEventID;
    WORD wNumStrings;
    LPCWSTR* ppszStrings;
    const BYTE* pData;
    DWORD cbData;
};

void PutText(LineWriter& w, const Event& event) {
    for (WORD i = 0; i < event.wNumStrings; ++i) {
        if (i > 0) w.Escaped('\n');
        w.EscapedWide(event.ppszStrings[i]);
    }
}

// Days since 1970-01-01 to the civil date (proleptic Gregorian).
void CivilFromDays(int64_t nDays, int64_t* pYear, unsigned* pMonth, unsigned* pDay) {
    nDays += 719468;
    const int64_t nEra = (nDays >= 0 ? nDays : nDays - 146096) / 146097;
    const unsigned nDayOfEra = static_cast<unsigned>(nDays - nEra * 146097);
    const unsigned nYearOfEra =
        (nDayOfEra - nDayOfEra / 1460 + nDayOfEra / 36524 - nDayOfEra / 146096) / 365;
    const unsigned nDayOfYear = nDayOfEra - (365 * nYearOfEra + nYearOfEra / 4 - nYearOfEra / 100);
    const unsigned nMonthIndex = (5 * nDayOfYear + 2) / 153;
    *pDay = nDayOfYear - (153 * nMonthIndex + 2) / 5 + 1;
    *pMonth = nMonthIndex < 10 ? nMonthIndex + 3 : nMonthIndex - 9;
    *pYear = static_cast<int64_t>(nYearOfEra) + nEra * 400 + (*pMonth <= 2 ? 1 : 0);
}

void PutTwoDigits(LineWriter& w, unsigned n) {
    const char ach[2] = {static_cast<char>('0' + n / 10 % 10), static_cast<char>('0' + n % 10)};
    w.Put(std::string_view(ach, 2));
}

// "YYYY-MM-DDTHH:MM:SS.mmmZ" of the current time.
void PutUtcTime(LineWriter& w) {
    struct timespec ts = {};
    g_sys.clock_gettime(CLOCK_REALTIME, &ts);
    const int64_t nSeconds = ts.tv_sec;
    const int64_t nDays = (nSeconds >= 0 ? nSeconds : nSeconds - 86399) / 86400;
    const unsigned nOfDay = static_cast<unsigned>(nSeconds - nDays * 86400);
    int64_t nYear;
    unsigned nMonth, nDay;
    CivilFromDays(nDays, &nYear, &nMonth, &nDay);
    if (nYear < 1000) w.Put(nYear < 10 ? "000" : nYear < 100 ? "00" : "0");
    w.Decimal(static_cast<uint64_t>(nYear < 0 ? 0 : nYear));
    w.Put("-");
    PutTwoDigits(w, nMonth);
    w.Put("-");
    PutTwoDigits(w, nDay);
    w.Put("T");
    PutTwoDigits(w, nOfDay / 3600);
    w.Put(":");
    PutTwoDigits(w, nOfDay / 60 % 60);
    w.Put(":");
    PutTwoDigits(w, nOfDay % 60);
    const unsigned nMillis = static_cast<unsigned>(ts.tv_nsec / 1000000);
    const char ach[5] = {'.', static_cast<char>('0' + nMillis / 100),
                         static_cast<char>('0' + nMillis / 10 % 10),
                         static_cast<char>('0' + nMillis % 10), 'Z'};
    w.Put(std::string_view(ach, 5));
}

// --- Sinks ---------------------------------------------------------------

BOOL ReportToFile(std::string_view root, const Event& event) {
    char szPath[PATH_MAX];
    if (root.size() + sizeof c_szLogName > sizeof szPath) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return FALSE;
    }
    std::memcpy(szPath, root.data(), root.size());
    std::memcpy(szPath + root.size(), c_szLogName, sizeof c_szLogName);
    const int fd = g_sys.open(szPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        QZPLAT::SetLastErrorFromErrno(errno);
        return FALSE;
    }
    // Lines of other reporters wait while this one is written in pieces;
    // closing the descriptor releases the lock.
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    int nError = 0;
    while (g_sys.fcntl_lock(fd, F_OFD_SETLKW, &lock) != 0) {
        if (errno != EINTR) {
            nError = errno;
            break;
        }
    }
    if (nError == 0) {
        LineWriter w(fd);
        PutUtcTime(w);
        w.Put("\t");
        w.EscapedUtf8(event.source);
        w.Put("\t");
        w.Put(event.pType->pszName);
        w.Put("\t");
        w.Decimal(event.wCategory);
        w.Put("\t");
        w.Decimal(event.dwEventID);
        w.Put("\t");
        PutText(w, event);
        w.Put("\t");
        w.Hex(event.pData, event.cbData);
        w.Put("\n");
        w.Flush();
        nError = w.Error();
    }
    g_sys.close(fd);
    if (nError != 0) {
        QZPLAT::SetLastErrorFromErrno(nError);
        return FALSE;
    }
    return TRUE;
}

BOOL ReportToSyslog(const Event& event) {
    const int fd = SyslogSocket();
    if (fd < 0) {
        QZPLAT::SetLastErrorFromErrno(errno);
        return FALSE;
    }
    constexpr int c_nFacilityUser = 1 << 3;
    LineWriter w(-1);
    w.Put("<");
    w.Decimal(static_cast<uint64_t>(c_nFacilityUser | event.pType->nSyslogSeverity));
    w.Put(">");
    w.EscapedUtf8(event.source);
    w.Put("[");
    w.Decimal(static_cast<uint64_t>(getpid()));
    w.Put("]: event ");
    w.Decimal(event.dwEventID);
    w.Put(", ");
    w.Put(event.pType->pszName);
    w.Put(", category ");
    w.Decimal(event.wCategory);
    w.Put(": ");
    PutText(w, event);
    if (event.cbData > 0) {
        w.Put(" data: ");
        w.Hex(event.pData, event.cbData);
    }
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, c_szSyslogPath, sizeof c_szSyslogPath);
    // Never waits for a slow log daemon: a full queue drops the event.
    ssize_t n;
    do {
        n = g_sys.sendto(fd, w.Data(), w.Size(), MSG_NOSIGNAL | MSG_DONTWAIT,
                         reinterpret_cast<const struct sockaddr*>(&addr), sizeof addr);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        QZPLAT::SetLastErrorFromErrno(errno);
        return FALSE;
    }
    return TRUE;
}

}  // namespace

extern "C" HANDLE OpenEventLogW(LPCWSTR lpUNCServerName, LPCWSTR lpSourceName) {
    return OpenSource(lpUNCServerName, lpSourceName);
}

extern "C" HANDLE RegisterEventSourceW(LPCWSTR lpUNCServerName, LPCWSTR lpSourceName) {
    return OpenSource(lpUNCServerName, lpSourceName);
}

extern "C" BOOL CloseEventLog(HANDLE hEventLog) { return CloseSource(hEventLog); }

extern "C" BOOL DeregisterEventSource(HANDLE hEventLog) { return CloseSource(hEventLog); }

extern "C" BOOL ReportEventW(HANDLE hEventLog, WORD wType, WORD wCategory, DWORD dwEventID,
                             PSID lpUserSid, WORD wNumStrings, DWORD dwDataSize, LPCWSTR* lpStrings,
                             LPVOID lpRawData) {
    EventSource* pSource = FindSource(hEventLog);
    if (pSource == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    const EventType* pType = FindType(wType);
    bool bValid = pType != nullptr && (wNumStrings == 0 || lpStrings != nullptr) &&
                  (dwDataSize == 0 || lpRawData != nullptr);
    for (WORD i = 0; bValid && i < wNumStrings; ++i) bValid = lpStrings[i] != nullptr;
    if (!bValid) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The name is copied out of the slot so that the whole line carries one.
    char szSource[c_nSourceNameMax + 1];
    const size_t cbSource = pSource->cbName;
    std::memcpy(szSource, pSource->szName, cbSource);
    const Event event = {std::string_view(szSource, cbSource),
                         pType,
                         wCategory,
                         dwEventID,
                         wNumStrings,
                         lpStrings,
                         static_cast<const BYTE*>(lpRawData),
                         dwDataSize};
    const std::string_view root = QZPLAT::PlatformRootView();
    return root.empty() ? ReportToSyslog(event) : ReportToFile(root, event);
}
