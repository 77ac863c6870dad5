// Context creation and tear-down, the error hook and trace, and the socket
// callbacks of the SOAP contexts.
//
// The callbacks speak POSIX sockets, as the runtime itself does: the
// platform layer has no socket calls of its own to offer.
#include "gsoap/std/soapctx.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <stdsoap2.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/waitable.h"
#include "std/base/init.h"
#include "std/trc/trace.h"

extern SOAP_NMAC struct Namespace namespaces[];

namespace {

// Upper bound of a single poll, so the shutdown flag is read again about once a second even when
// there is no event descriptor to wake the wait.
constexpr int c_nSliceMs = 1000;

// The runtime's own callbacks, taken from the first context (they are the
// same for every context).
std::atomic<int (*)(soap*, const char*, const char*)> g_pfnPostHeader{nullptr};
// Send and Receive fall back on these two when the context has no valid socket. They are atomic
// because contexts may be created on several threads at once.
std::atomic<int (*)(soap*, const char*, size_t)> g_pfnSend{nullptr};
std::atomic<size_t (*)(soap*, char*, size_t)> g_pfnRecv{nullptr};

// Milliseconds of a runtime time-out (> 0 seconds, < 0 microseconds, 0
// none: -1).
int64_t TimeoutMs(int nTimeout) {
    // For example 30 gives 30000, -500000 gives 500, and -200 gives 1, since a division result of
    // 0 is raised to the minimum. Widening to 64 bits comes before the multiplication and the
    // negation, so neither can overflow an int.
    if (nTimeout > 0) {
        return static_cast<int64_t>(nTimeout) * 1000;
    }
    if (nTimeout < 0) {
        return std::max<int64_t>(1, -static_cast<int64_t>(nTimeout) / 1000);
    }
    return -1;
}

// Waits until fd is ready for nEvents, in slices of at most one second, and
// gives up as a time-out once the shutdown flag is raised.  1 ready, 0 time-
// out or shutdown, -1 error (errno).
int WaitSocket(int fd, short nEvents, int nTimeout) {
    int64_t nLeft = TimeoutMs(nTimeout);
    const int fdShutdown = QZPLAT::EventPollFd(QZSTD_GetShutdownEvent());
    for (;;) {
        // Tested before every poll, so a raised flag ends the wait even if the socket has data
        // ready.
        if (QZSTD_GetShutdownFlag()) {
            return 0;
        }
        // A time-out of 2500 ms is waited as 1000, 1000 and 500. A negative nLeft means no limit
        // and uses full slices for ever.
        const int nSlice =
            nLeft < 0 ? c_nSliceMs : static_cast<int>(std::min<int64_t>(nLeft, c_nSliceMs));
        // The second entry merely wakes the poll; its result is not looked at, as the flag test at
        // the top of the loop decides. Without a valid descriptor the count of 1 leaves it out.
        pollfd aFds[2] = {{fd, nEvents, 0}, {fdShutdown, POLLIN, 0}};
        const int n = poll(aFds, fdShutdown >= 0 ? 2 : 1, nSlice);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        // An error or hang-up also sets revents and counts as ready. The caller's next socket call
        // then reports the actual error.
        if (aFds[0].revents != 0) {
            return 1;
        }
        if (nLeft >= 0) {
            nLeft -= nSlice;
            if (nLeft <= 0) {
                return 0;
            }
        }
    }
}

// Replaces the value for the exact key "User-Agent" and hands everything else, null keys and
// values included, to the runtime's own callback.
int PostHeader(soap* pSoap, const char* szKey, const char* szValue) {
    if (szKey != nullptr && szValue != nullptr && std::strcmp(szKey, "User-Agent") == 0) {
        szValue = "TRV";
    }
    return g_pfnPostHeader.load()(pSoap, szKey, szValue);
}

// Tries the addresses in the order getaddrinfo returns them and keeps the first that connects.
// connect_timeout applies to each address afresh, so a host with several addresses can take a
// multiple of it.
SOAP_SOCKET Connect(soap* pSoap, const char* szEndpoint, const char* szHost, int nPort) {
    (void)szEndpoint;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* pList = nullptr;
    const std::string strPort = std::to_string(nPort);
    if (getaddrinfo(szHost, strPort.c_str(), &hints, &pList) != 0) {
        soap_set_error_code(pSoap, SOAP_TCP_ERROR, "getaddrinfo");
        return SOAP_INVALID_SOCKET;
    }
    int fd = -1;
    for (addrinfo* p = pList; p != nullptr && fd < 0; p = p->ai_next) {
        fd = soap_create_socket(p->ai_family, p->ai_socktype, p->ai_protocol);
        if (fd < 0) {
            continue;
        }
        // Non-blocking mode makes connect return at once with EINPROGRESS, which leaves the
        // waiting to WaitSocket and its shutdown test. The saved flags are put back once the
        // connection stands.
        const int nFlags = fcntl(fd, F_GETFL);
        fcntl(fd, F_SETFL, nFlags | O_NONBLOCK);
        int nResult = connect(fd, p->ai_addr, p->ai_addrlen);
        if (nResult < 0 && errno == EINPROGRESS) {
            nResult = -1;
            if (WaitSocket(fd, POLLOUT, pSoap->connect_timeout) == 1) {
                // Writable means the attempt has finished, not that it succeeded; SO_ERROR holds
                // the outcome. It is copied to errno so that the failure branch below stores it in
                // the context.
                int nError = 0;
                socklen_t nLength = sizeof(nError);
                getsockopt(fd, SOL_SOCKET, SO_ERROR, &nError, &nLength);
                nResult = nError == 0 ? 0 : -1;
                errno = nError;
            }
        }
        if (nResult == 0) {
            fcntl(fd, F_SETFL, nFlags);
        } else {
            // Saved before close, which may change errno. Setting fd back to -1 afterwards lets
            // the loop go on to the next address.
            pSoap->errnum = errno;
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(pList);
    if (fd < 0) {
        soap_set_error_code(pSoap, SOAP_TCP_ERROR, "connect");
        return SOAP_INVALID_SOCKET;
    }
    return fd;
}

// Returns 0 for end of input, time-out, shutdown and error alike. On a time-out or shutdown errnum
// is 0, on an error it holds the errno value.
size_t Receive(soap* pSoap, char* pBuffer, size_t nCount) {
    if (!soap_valid_socket(pSoap->socket)) {
        return g_pfnRecv.load()(pSoap, pBuffer, nCount);
    }
    for (;;) {
        const int nReady = WaitSocket(pSoap->socket, POLLIN, pSoap->recv_timeout);
        if (nReady <= 0) {
            pSoap->errnum = nReady < 0 ? errno : 0;
            return 0;
        }
        const ssize_t n = recv(pSoap->socket, pBuffer, nCount, pSoap->socket_flags);
        if (n >= 0) {
            return static_cast<size_t>(n);
        }
        // An interrupted call, or a socket that was reported ready but has nothing to read, goes
        // back to waiting with the full recv_timeout.
        if (errno != EINTR && errno != EAGAIN) {
            pSoap->errnum = errno;
            return 0;
        }
    }
}

// Returns SOAP_OK once all bytes are handed over. send may take a part: if 4096 of 10000 bytes go
// out, the loop continues with the remaining 5904, and send_timeout starts again for each wait.
int Send(soap* pSoap, const char* pData, size_t nCount) {
    if (!soap_valid_socket(pSoap->socket)) {
        return g_pfnSend.load()(pSoap, pData, nCount);
    }
    while (nCount != 0) {
        const int nReady = WaitSocket(pSoap->socket, POLLOUT, pSoap->send_timeout);
        if (nReady <= 0) {
            pSoap->errnum = nReady < 0 ? errno : 0;
            return SOAP_EOF;
        }
        // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error instead of a
        // SIGPIPE, which by default ends the process.
        const ssize_t n = send(pSoap->socket, pData, nCount, pSoap->socket_flags | MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            pSoap->errnum = errno;
            return SOAP_EOF;
        }
        pData += n;
        nCount -= static_cast<size_t>(n);
    }
    return SOAP_OK;
}

}  // namespace

namespace QZGSR {

// A trace set to level 3 shows the default group but not the level 5 codes. Codes that the switch
// does not name count as level 3.
int32_t SoapErrorTraceLevel(int nCode) noexcept {
    switch (nCode) {
        case SOAP_OK:
            return 0;
        case SOAP_EOF:
        case SOAP_TAG_MISMATCH:
        case SOAP_SYNTAX_ERROR:
        case SOAP_NO_TAG:
        case SOAP_EOM:
        case SOAP_STOP:
            return 5;
        default:
            return 3;
    }
}

}  // namespace QZGSR

void soap_trace_error(int32_t nLevel, int nCode, const char* szFunction, const char* szSource,
                      int nLine) noexcept {
    QZSTDTRC::Trace(nLevel, L"gsoap", L"Soap error %d occured in %hs at %hs@%d.\n\n\n", nCode,
                    szFunction, szSource, nLine);
}

int soap_set_error_code(soap* pSoap, int nCode, const char* szFunction, const char* szFile,
                        int nLine) noexcept {
    // Stored for SOAP_OK too, which clears an earlier error without tracing anything.
    pSoap->error = nCode;
    const int32_t nLevel = QZGSR::SoapErrorTraceLevel(nCode);
    if (nLevel != 0) {
        soap_trace_error(nLevel, nCode, szFunction, szFile, nLine);
    }
    return nCode;
}

int soap_create_socket(int nFamily, int nType, int nProtocol) noexcept {
    // Setting close-on-exec at creation leaves no moment in which another thread's fork and exec
    // could inherit the socket.
    return socket(nFamily, nType | SOCK_CLOEXEC, nProtocol);
}

namespace QZPAR {

soap* CreateSoapContext() noexcept {
    soap* pSoap = soap_new1(SOAP_C_UTFSTRING);
    if (pSoap == nullptr) {
        return nullptr;
    }
    soap_set_namespaces(pSoap, namespaces);
    pSoap->version = 1;
    pSoap->encodingStyle = "";
    pSoap->float_format = "%.12g";
    pSoap->double_format = "%.20lg";
    pSoap->maxlevel = c_nSoapMaxLevel;
    pSoap->socket_flags = MSG_NOSIGNAL;
    pSoap->authrealm = "TRV Web Service";
    // The runtime's callbacks must be saved before the fields are overwritten below. Otherwise
    // PostHeader would load its own address and call itself without end.
    g_pfnPostHeader.store(pSoap->fposthdr);
    g_pfnSend.store(pSoap->fsend);
    g_pfnRecv.store(pSoap->frecv);
    pSoap->fposthdr = PostHeader;
    pSoap->fopen = Connect;
    pSoap->fsend = Send;
    pSoap->frecv = Receive;
    return pSoap;
}

void DestroySoapContext(soap*& pSoap) noexcept {
    if (pSoap == nullptr) {
        return;
    }
    // A context whose read failed does not complete its pending references:
    // they may point into storage the failed read already released.
    if (pSoap->error == SOAP_OK) {
        soap_end_recv(pSoap);
    }
    // The order matters: soap_destroy deletes the managed C++ objects, soap_end then releases the
    // remaining data of the context, and soap_free comes last because both need the context.
    soap_destroy(pSoap);
    soap_end(pSoap);
    soap_free(pSoap);  // soap_done, then the context's memory
    pSoap = nullptr;
}

int SoapBeginRecv(soap* pSoap) {
    const int nResult = soap_begin_recv(pSoap);
    // Set whatever the result is, so a failed start leaves the context at the same version as a
    // successful one.
    pSoap->version = 1;
    return nResult;
}

}  // namespace QZPAR
