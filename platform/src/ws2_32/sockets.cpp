// Windows sockets 2 over the system's sockets (see win/winsock2.h).  Every
// call reaches the system through the layer's table, the resolver included,
// so tests can inject refusals, resets, short sends and resolver answers.
//
// The file is divided into the error mapping, the socket calls, the
// resolver (which copies the system's list into the Windows layout) and the
// readiness wait.
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "platform/syscalls.h"

#define QZWS_NO_WINDOWS_NAMES
#include "win/winsock2.h"

using QZPLAT::g_sys;

namespace {

// --- Error mapping -----------------------------------------------------------

struct ErrnoRow {
    int nErrno;
    int nWsa;
};

// Searched from the top by WsaFromErrno. Several errno values share one code where Windows makes
// no difference: EPERM joins EACCES, ENFILE joins EMFILE, and EPIPE reads as a reset connection.
// EINPROGRESS becomes WSAEWOULDBLOCK because that is what a Windows caller expects from a connect
// begun on a non-blocking socket. On Linux EWOULDBLOCK is the same number as EAGAIN, so one row
// serves both.
constexpr ErrnoRow c_aErrnoRows[] = {
    {EINTR, WSAEINTR},
    {EBADF, WSAENOTSOCK},
    {EACCES, WSAEACCES},
    {EPERM, WSAEACCES},
    {EFAULT, WSAEFAULT},
    {EINVAL, WSAEINVAL},
    {EMFILE, WSAEMFILE},
    {ENFILE, WSAEMFILE},
    {EAGAIN, WSAEWOULDBLOCK},
    {EINPROGRESS, WSAEWOULDBLOCK},
    {EALREADY, WSAEALREADY},
    {ENOTSOCK, WSAENOTSOCK},
    {EDESTADDRREQ, WSAEDESTADDRREQ},
    {EMSGSIZE, WSAEMSGSIZE},
    {EPROTOTYPE, WSAEPROTOTYPE},
    {ENOPROTOOPT, WSAENOPROTOOPT},
    {EPROTONOSUPPORT, WSAEPROTONOSUPPORT},
    {ESOCKTNOSUPPORT, WSAESOCKTNOSUPPORT},
    {EOPNOTSUPP, WSAEOPNOTSUPP},
    {EAFNOSUPPORT, WSAEAFNOSUPPORT},
    {EADDRINUSE, WSAEADDRINUSE},
    {EADDRNOTAVAIL, WSAEADDRNOTAVAIL},
    {ENETDOWN, WSAENETDOWN},
    {ENETUNREACH, WSAENETUNREACH},
    {ENETRESET, WSAENETRESET},
    {ECONNABORTED, WSAECONNABORTED},
    {ECONNRESET, WSAECONNRESET},
    {EPIPE, WSAECONNRESET},
    {ENOBUFS, WSAENOBUFS},
    {ENOMEM, WSAENOBUFS},
    {EISCONN, WSAEISCONN},
    {ENOTCONN, WSAENOTCONN},
    {ETIMEDOUT, WSAETIMEDOUT},
    {ECONNREFUSED, WSAECONNREFUSED},
    {EHOSTUNREACH, WSAEHOSTUNREACH},
    {EHOSTDOWN, WSAEHOSTUNREACH},
};

// SOCKET_ERROR with the last error from errno.
int FailFromErrno(int err) {
    // The errno value arrives as an argument, so it was read before SetLastError runs and cannot
    // be changed by it.
    SetLastError(static_cast<DWORD>(QZPLAT::WsaFromErrno(err)));
    return SOCKET_ERROR;
}

// For refusals decided here, without a system call, where errno would say nothing.
int FailWith(int nWsa) {
    SetLastError(static_cast<DWORD>(nWsa));
    return SOCKET_ERROR;
}

// A SOCKET as the descriptor it is; -1 for a value no descriptor has.
int FdOf(SOCKET s) { return s <= static_cast<SOCKET>(0x7FFFFFFF) ? static_cast<int>(s) : -1; }

// The resolver returns its error and sets it as the last error too.
int ResolverFail(int nWsa) {
    SetLastError(static_cast<DWORD>(nWsa));
    return nWsa;
}

// Only EAI_SYSTEM looks at nErrno: with ECONNREFUSED there, the result is WSAECONNREFUSED. For the
// other codes the resolver's own value says everything.
int WsaFromGaiError(int nGai, int nErrno) {
    switch (nGai) {
        case EAI_NONAME:
        case EAI_ADDRFAMILY:
            return WSAHOST_NOT_FOUND;
        case EAI_AGAIN:
            return WSATRY_AGAIN;
        case EAI_FAIL:
            return WSANO_RECOVERY;
        case EAI_NODATA:
            return WSANO_DATA;
        case EAI_SERVICE:
            return WSATYPE_NOT_FOUND;
        case EAI_FAMILY:
            return WSAEAFNOSUPPORT;
        case EAI_SOCKTYPE:
            return WSAESOCKTNOSUPPORT;
        case EAI_BADFLAGS:
            return WSAEINVAL;
        case EAI_MEMORY:
            return WSA_NOT_ENOUGH_MEMORY;
        case EAI_SYSTEM:
            return QZPLAT::WsaFromErrno(nErrno);
        // A resolver code without a case of its own, such as EAI_OVERFLOW, counts as a failure
        // that cannot be recovered from.
        default:
            return WSANO_RECOVERY;
    }
}

// --- Resolver ------------------------------------------------------------------

// One entry of the Windows list and, in the same block, its address and
// canonical name.
PADDRINFOA CopyEntry(const struct addrinfo* pEntry) {
    // Counts the terminating NUL; 0 means that there is no name to copy.
    const size_t cbName = pEntry->ai_canonname != nullptr ? strlen(pEntry->ai_canonname) + 1 : 0;
    // The block holds the structure, then the address, then the name, so a single free releases
    // the entry. With a 48-byte ADDRINFOA, a 16-byte IPv4 address and the name "collector.example"
    // (18 bytes with its NUL), it takes 82 bytes: the address at 48, the name at 64. calloc also
    // leaves ai_next null, which ends the list until a further entry is linked.
    char* pBlock = static_cast<char*>(calloc(1, sizeof(ADDRINFOA) + pEntry->ai_addrlen + cbName));
    if (pBlock == nullptr) {
        return nullptr;
    }
    PADDRINFOA pCopy = reinterpret_cast<PADDRINFOA>(pBlock);
    pCopy->ai_flags =
        pEntry->ai_flags & (QZWS_AI_PASSIVE | QZWS_AI_CANONNAME | QZWS_AI_NUMERICHOST);
    pCopy->ai_family = pEntry->ai_family;
    pCopy->ai_socktype = pEntry->ai_socktype;
    pCopy->ai_protocol = pEntry->ai_protocol;
    pCopy->ai_addrlen = pEntry->ai_addrlen;
    if (pEntry->ai_addr != nullptr) {
        pCopy->ai_addr = reinterpret_cast<PSOCKADDR>(pBlock + sizeof(ADDRINFOA));
        memcpy(pCopy->ai_addr, pEntry->ai_addr, pEntry->ai_addrlen);
    } else {
        // Keeps the length consistent with the null ai_addr.
        pCopy->ai_addrlen = 0;
    }
    if (cbName > 0) {
        // The offset uses the system entry's length, with which the block was sized; the copy's
        // length may just have been set to 0.
        pCopy->ai_canonname = pBlock + sizeof(ADDRINFOA) + pEntry->ai_addrlen;
        memcpy(pCopy->ai_canonname, pEntry->ai_canonname, cbName);
    }
    return pCopy;
}

// --- Readiness wait ------------------------------------------------------------

short SystemEvents(SHORT wEvents) {
    // Only reading and writing can be asked for. poll reports POLLERR, POLLHUP and POLLNVAL
    // whether requested or not, so they need no request bit; other bits are dropped.
    short n = 0;
    if ((wEvents & QZWS_POLLRDNORM) != 0) n |= POLLIN;
    if ((wEvents & QZWS_POLLWRNORM) != 0) n |= POLLOUT;
    return n;
}

// The way back from SystemEvents, with the three conditions added that poll reports unasked.
SHORT WindowsEvents(short nEvents) {
    SHORT w = 0;
    if ((nEvents & POLLIN) != 0) w |= QZWS_POLLRDNORM;
    if ((nEvents & POLLOUT) != 0) w |= QZWS_POLLWRNORM;
    if ((nEvents & POLLERR) != 0) w |= QZWS_POLLERR;
    if ((nEvents & POLLHUP) != 0) w |= QZWS_POLLHUP;
    if ((nEvents & POLLNVAL) != 0) w |= QZWS_POLLNVAL;
    return w;
}

// Whole milliseconds, the rest cut off: 2 s and 345678901 ns give 2345. The monotonic clock is
// used so that setting the system time neither shortens nor lengthens a wait.
int64_t MonotonicMs() {
    struct timespec ts = {};
    g_sys.clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

namespace QZPLAT {

// A value without a row, ENOSYS for one, gives WSASYSCALLFAILURE. So does 0, which is why
// qzws_getsockopt tests for "no error" before it calls this.
int WsaFromErrno(int err) {
    for (const ErrnoRow& row : c_aErrnoRows) {
        if (row.nErrno == err) {
            return row.nWsa;
        }
    }
    return WSASYSCALLFAILURE;
}

}  // namespace QZPLAT

// --- Socket calls ----------------------------------------------------------------

extern "C" SOCKET qzws_socket(int af, int type, int protocol) {
    // The close-on-exec flag is set in the same call that creates the socket, so no program
    // started from another thread can inherit it in between.
    const int fd = g_sys.socket(af, type | SOCK_CLOEXEC, protocol);
    if (fd < 0) {
        FailFromErrno(errno);
        return INVALID_SOCKET;
    }
    return static_cast<SOCKET>(fd);
}

// On a non-blocking socket the usual outcome is SOCKET_ERROR with WSAEWOULDBLOCK: the attempt is
// under way. The caller then waits for QZWS_POLLWRNORM with WSAPoll and reads the outcome through
// QZWS_SO_ERROR. An interrupted call is not repeated but reported as WSAEINTR.
extern "C" int qzws_connect(SOCKET s, const SOCKADDR* name, int namelen) {
    if (name == nullptr || namelen <= 0) {
        return FailWith(WSAEFAULT);
    }
    if (g_sys.connect(FdOf(s), reinterpret_cast<const struct sockaddr*>(name),
                      static_cast<socklen_t>(namelen)) != 0) {
        return FailFromErrno(errno);
    }
    return 0;
}

extern "C" int qzws_send(SOCKET s, const char* buf, int len, int flags) {
    // A null buffer is accepted only together with length 0.
    if (len < 0 || (buf == nullptr && len > 0)) {
        return FailWith(WSAEFAULT);
    }
    const int nPassed = flags & (MSG_OOB | MSG_DONTROUTE);
    // A flag outside the two is refused, not silently dropped: 0x8001 leaves nPassed at 1, which
    // differs, and nothing is sent.
    if (nPassed != flags) {
        return FailWith(WSAEOPNOTSUPP);
    }
    ssize_t n;
    do {
        // MSG_NOSIGNAL turns a send to a closed peer into EPIPE instead of a SIGPIPE that would
        // end the process. EINTR means that nothing was sent yet, so repeating the call cannot
        // send data twice.
        n = g_sys.send(FdOf(s), buf, static_cast<size_t>(len), nPassed | MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        return FailFromErrno(errno);
    }
    // Can be less than len, above all on a non-blocking socket; sending the rest is the caller's
    // part.
    return static_cast<int>(n);
}

extern "C" int closesocket(SOCKET s) {
    const int fd = FdOf(s);
    // A value that FdOf rejects does not reach close, and errno is looked at only after a real
    // close has failed.
    if (fd < 0 || g_sys.close(fd) != 0) {
        // A close interrupted by a signal has still released the descriptor.
        if (fd >= 0 && errno == EINTR) {
            return 0;
        }
        return FailWith(WSAENOTSOCK);
    }
    return 0;
}

extern "C" int ioctlsocket(SOCKET s, LONG cmd, ULONG* argp) {
    if (cmd != QZWS_FIONBIO || argp == nullptr) {
        return FailWith(WSAEINVAL);
    }
    const int fd = FdOf(s);
    // The present flags are read first so that only O_NONBLOCK changes and the others survive.
    // When the socket is already in the wanted mode, the second call is left out.
    const int nFlags = g_sys.fcntl_int(fd, F_GETFL, 0);
    if (nFlags < 0) {
        return FailFromErrno(errno);
    }
    const int nNew = *argp != 0 ? (nFlags | O_NONBLOCK) : (nFlags & ~O_NONBLOCK);
    if (nNew != nFlags && g_sys.fcntl_int(fd, F_SETFL, nNew) != 0) {
        return FailFromErrno(errno);
    }
    return 0;
}

extern "C" int qzws_getsockopt(SOCKET s, int level, int optname, char* optval, int* optlen) {
    if (level != QZWS_SOL_SOCKET || optname != QZWS_SO_ERROR) {
        return FailWith(WSAENOPROTOOPT);
    }
    if (optval == nullptr || optlen == nullptr || *optlen < static_cast<int>(sizeof(int))) {
        return FailWith(WSAEFAULT);
    }
    // Reading SO_ERROR also clears it in the system, so a caller must keep the value: a second
    // read gives 0 unless a new error has come up.
    int nError = 0;
    socklen_t cb = sizeof nError;
    if (g_sys.getsockopt(FdOf(s), SOL_SOCKET, SO_ERROR, &nError, &cb) != 0) {
        return FailFromErrno(errno);
    }
    const int nWsa = nError != 0 ? QZPLAT::WsaFromErrno(nError) : 0;
    // Copied bytewise, since a char pointer promises no alignment for an int.
    memcpy(optval, &nWsa, sizeof nWsa);
    *optlen = sizeof nWsa;
    return 0;
}

// Socket errors and GetLastError share one value, so any later call that sets the last error
// replaces the socket's code.
extern "C" int WSAGetLastError(void) { return static_cast<int>(GetLastError()); }

extern "C" void WSASetLastError(int iError) { SetLastError(static_cast<DWORD>(iError)); }

// --- Resolver ------------------------------------------------------------------

extern "C" int qzws_getaddrinfo(PCSTR pNodeName, PCSTR pServiceName, const ADDRINFOA* pHints,
                                PADDRINFOA* ppResult) {
    if (ppResult == nullptr) {
        return ResolverFail(WSAEINVAL);
    }
    *ppResult = nullptr;
    // Fields that are not copied below must be zero or null for the system's resolver.
    struct addrinfo hints = {};
    if (pHints != nullptr) {
        constexpr int c_nKnownFlags = QZWS_AI_PASSIVE | QZWS_AI_CANONNAME | QZWS_AI_NUMERICHOST;
        if ((pHints->ai_flags & ~c_nKnownFlags) != 0) {
            return ResolverFail(WSAEINVAL);
        }
        // The three flags have the same numbers on both systems.
        hints.ai_flags = pHints->ai_flags;
        hints.ai_family = pHints->ai_family;
        hints.ai_socktype = pHints->ai_socktype;
        hints.ai_protocol = pHints->ai_protocol;
    }
    struct addrinfo* pList = nullptr;
    // Cleared so that EAI_SYSTEM cannot pick up an errno left by some earlier call.
    errno = 0;
    // Null hints go on as null, because the system applies defaults of its own then, which differ
    // from a structure full of zeros.
    const int nGai =
        g_sys.getaddrinfo(pNodeName, pServiceName, pHints != nullptr ? &hints : nullptr, &pList);
    if (nGai != 0) {
        return ResolverFail(WsaFromGaiError(nGai, errno));
    }
    PADDRINFOA pFirst = nullptr;
    // Points at the link to fill next, first pFirst and then the ai_next of the latest copy, so
    // the order is kept and the first entry needs no special case.
    PADDRINFOA* ppNext = &pFirst;
    for (const struct addrinfo* pEntry = pList; pEntry != nullptr; pEntry = pEntry->ai_next) {
        PADDRINFOA pCopy = CopyEntry(pEntry);
        // Both lists are released, the partial copy and the system's. The caller's pointer is
        // still null from the start of the call.
        if (pCopy == nullptr) {
            qzws_freeaddrinfo(pFirst);
            g_sys.freeaddrinfo(pList);
            return ResolverFail(WSA_NOT_ENOUGH_MEMORY);
        }
        *ppNext = pCopy;
        ppNext = &pCopy->ai_next;
    }
    // The copies hold their own addresses and names, so nothing points into the system's list any
    // more.
    g_sys.freeaddrinfo(pList);
    *ppResult = pFirst;
    return 0;
}

// Takes lists made by qzws_getaddrinfo, whose entries are one block each. The link is read before
// its block is freed; null is an empty list.
extern "C" void qzws_freeaddrinfo(PADDRINFOA pAddrInfo) {
    while (pAddrInfo != nullptr) {
        PADDRINFOA pNext = pAddrInfo->ai_next;
        free(pAddrInfo);
        pAddrInfo = pNext;
    }
}

// --- Readiness wait ------------------------------------------------------------

extern "C" int WSAPoll(LPWSAPOLLFD fdArray, ULONG fds, INT timeout) {
    if (fdArray == nullptr || fds == 0) {
        return FailWith(WSAEINVAL);
    }
    // Waits on a few sockets (the common case) need no allocation.
    struct pollfd aSmall[8];
    // Declared outside the branch because aPoll may point into it until the results are copied
    // back.
    std::vector<struct pollfd> vecLarge;
    struct pollfd* aPoll = aSmall;
    if (fds > std::size(aSmall)) {
        vecLarge.resize(fds);
        aPoll = vecLarge.data();
    }
    // A value that FdOf turns into -1 is skipped by poll and reports no events. Clearing revents
    // here keeps old bits from surviving a failed wait.
    for (ULONG i = 0; i < fds; ++i) {
        aPoll[i].fd = FdOf(fdArray[i].fd);
        aPoll[i].events = SystemEvents(fdArray[i].events);
        fdArray[i].revents = 0;
    }
    // A signal does not end the wait early: it goes on until the deadline.
    const int64_t nDeadline = timeout >= 0 ? MonotonicMs() + timeout : -1;
    int n;
    for (;;) {
        // A negative timeout has no deadline and waits without limit.
        int nWait = -1;
        if (nDeadline >= 0) {
            // Recomputed on each round: with a timeout of 200 and a signal after 50 ms, the next
            // poll gets 150. Once the deadline has passed, 0 still makes one last check without
            // waiting.
            const int64_t nLeft = nDeadline - MonotonicMs();
            nWait = nLeft > 0 ? static_cast<int>(nLeft) : 0;
        }
        n = g_sys.poll(aPoll, fds, nWait);
        if (n >= 0 || errno != EINTR) {
            break;
        }
    }
    if (n < 0) {
        return FailFromErrno(errno);
    }
    for (ULONG i = 0; i < fds; ++i) {
        fdArray[i].revents = WindowsEvents(aPoll[i].revents);
    }
    // The number of entries with events, 0 after a timeout.
    return n;
}
