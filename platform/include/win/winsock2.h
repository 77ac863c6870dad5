// Windows sockets 2 of the platform layer: the TCP client calls (socket,
// connect, send, closesocket), the resolver, the non-blocking mode, the
// pending-error option and the readiness wait, over the system's sockets.
//
// Names that glibc uses as well take the prefix qzws_ (qzws_socket,
// qzws_connect, qzws_send, qzws_getsockopt, qzws_getaddrinfo,
// qzws_freeaddrinfo), so that one program can hold both.  A SOCKET is the
// system's descriptor; sockets are close-on-exec, and every send is
// MSG_NOSIGNAL, so a reset peer gives WSAECONNRESET, never SIGPIPE.  A
// failing call sets the calling thread's last error to a WSA code, which
// WSAGetLastError reads (as in Windows, it is the thread's last error).
//
// Address families, socket types and protocols carry the system's numbers
// (AF_UNSPEC, AF_INET, SOCK_STREAM and IPPROTO_TCP are the same on both
// systems); the constants whose Windows numbers differ (SOL_SOCKET,
// SO_ERROR, FIONBIO, the poll bits) are Windows' and the layer translates
// them.  Resolver results have the Windows ADDRINFOA layout (the canonical
// name before the address).
//
// As in Windows, this header is not part of windows.h.  A source that also
// sees the system's socket headers (the layer's own) defines
// QZWS_NO_WINDOWS_NAMES before including it and uses the QZWS_ names.
#pragma once

#include <cstddef>

#include "win/winsock.h"

typedef UINT_PTR SOCKET;
typedef unsigned short ADDRESS_FAMILY;
typedef const char* PCSTR;

#define INVALID_SOCKET (static_cast<SOCKET>(~static_cast<SOCKET>(0)))

// WSA error codes.
#define WSAEINTR 10004
#define WSAEBADF 10009
#define WSAEACCES 10013
#define WSAEINVAL 10022
#define WSAEMFILE 10024
#define WSAEWOULDBLOCK 10035
#define WSAEINPROGRESS 10036
#define WSAEALREADY 10037
#define WSAENOTSOCK 10038
#define WSAEDESTADDRREQ 10039
#define WSAEMSGSIZE 10040
#define WSAEPROTOTYPE 10041
#define WSAENOPROTOOPT 10042
#define WSAEPROTONOSUPPORT 10043
#define WSAESOCKTNOSUPPORT 10044
#define WSAEOPNOTSUPP 10045
#define WSAEAFNOSUPPORT 10047
#define WSAEADDRINUSE 10048
#define WSAEADDRNOTAVAIL 10049
#define WSAENETDOWN 10050
#define WSAENETUNREACH 10051
#define WSAENETRESET 10052
#define WSAECONNABORTED 10053
#define WSAECONNRESET 10054
#define WSAENOBUFS 10055
#define WSAEISCONN 10056
#define WSAENOTCONN 10057
#define WSAETIMEDOUT 10060
#define WSAECONNREFUSED 10061
#define WSAEHOSTUNREACH 10065
#define WSASYSCALLFAILURE 10107
#define WSATYPE_NOT_FOUND 10109
#define WSAHOST_NOT_FOUND 11001
#define WSATRY_AGAIN 11002
#define WSANO_RECOVERY 11003
#define WSANO_DATA 11004
#define WSA_NOT_ENOUGH_MEMORY 8

// Constants under layer names; the Windows names follow below.
#define QZWS_AF_UNSPEC 0
#define QZWS_AF_INET 2
#define QZWS_SOCK_STREAM 1
#define QZWS_IPPROTO_TCP 6
#define QZWS_AI_PASSIVE 0x01
#define QZWS_AI_CANONNAME 0x02
#define QZWS_AI_NUMERICHOST 0x04
#define QZWS_SOL_SOCKET 0xFFFF
#define QZWS_SO_ERROR 0x1007
#define QZWS_FIONBIO (static_cast<LONG>(0x8004667Eu))
#define QZWS_POLLERR 0x0001
#define QZWS_POLLHUP 0x0002
#define QZWS_POLLNVAL 0x0004
#define QZWS_POLLWRNORM 0x0010
#define QZWS_POLLRDNORM 0x0100

#ifndef QZWS_NO_WINDOWS_NAMES
#define AF_UNSPEC QZWS_AF_UNSPEC
#define AF_INET QZWS_AF_INET
#define SOCK_STREAM QZWS_SOCK_STREAM
#define IPPROTO_TCP QZWS_IPPROTO_TCP
#define AI_PASSIVE QZWS_AI_PASSIVE
#define AI_CANONNAME QZWS_AI_CANONNAME
#define AI_NUMERICHOST QZWS_AI_NUMERICHOST
#define SOL_SOCKET QZWS_SOL_SOCKET
#define SO_ERROR QZWS_SO_ERROR
#define FIONBIO QZWS_FIONBIO
#define POLLERR QZWS_POLLERR
#define POLLHUP QZWS_POLLHUP
#define POLLNVAL QZWS_POLLNVAL
#define POLLWRNORM QZWS_POLLWRNORM
#define POLLOUT QZWS_POLLWRNORM
#define POLLRDNORM QZWS_POLLRDNORM
#define POLLIN QZWS_POLLRDNORM
#endif

typedef struct qzws_sockaddr {
    ADDRESS_FAMILY sa_family;
    char sa_data[14];
} SOCKADDR, *PSOCKADDR, *LPSOCKADDR;

// The Windows layout: flags, family, type, protocol, address length, then
// the canonical name, the address and the next entry.
typedef struct qzws_addrinfo {
    int ai_flags;
    int ai_family;
    int ai_socktype;
    int ai_protocol;
    size_t ai_addrlen;
    char* ai_canonname;
    struct qzws_sockaddr* ai_addr;
    struct qzws_addrinfo* ai_next;
} ADDRINFOA, *PADDRINFOA;

typedef struct qzws_pollfd {
    SOCKET fd;
    SHORT events;
    SHORT revents;
} WSAPOLLFD, *LPWSAPOLLFD;

extern "C" {

// A socket of the family, type and protocol (close-on-exec), or
// INVALID_SOCKET with the last error set.
SOCKET qzws_socket(int af, int type, int protocol);

// Connects s to the address.  0, or SOCKET_ERROR with the last error set:
// WSAECONNREFUSED, WSAETIMEDOUT, WSAENETUNREACH, WSAEHOSTUNREACH, ...; a
// non-blocking socket whose connection is under way gives WSAEWOULDBLOCK
// (wait with WSAPoll for POLLWRNORM, then read SO_ERROR).
int qzws_connect(SOCKET s, const SOCKADDR* name, int namelen);

// Sends up to len bytes; returns the count sent (which may be less than
// len), or SOCKET_ERROR with the last error set (WSAECONNRESET for a reset
// or closed peer, WSAEWOULDBLOCK when a non-blocking socket's buffer is
// full).  Always MSG_NOSIGNAL; flags MSG_OOB and MSG_DONTROUTE pass on.
int qzws_send(SOCKET s, const char* buf, int len, int flags);

// Closes the socket.  0, or SOCKET_ERROR with WSAENOTSOCK for a descriptor
// that is not open.
int closesocket(SOCKET s);

// Resolves a host name or numeric address and a service name or port.
// Hints: AI_PASSIVE, AI_CANONNAME, AI_NUMERICHOST, a family, a type and a
// protocol.  0 with *ppResult the first entry of a list that
// qzws_freeaddrinfo frees; otherwise the error, also set as the last
// error: WSAHOST_NOT_FOUND (no such name), WSATRY_AGAIN (temporary),
// WSANO_RECOVERY (failed), WSATYPE_NOT_FOUND (unknown service),
// WSAEAFNOSUPPORT, WSAESOCKTNOSUPPORT, WSAEINVAL (bad flags or a null
// ppResult), WSA_NOT_ENOUGH_MEMORY.
int qzws_getaddrinfo(PCSTR pNodeName, PCSTR pServiceName, const ADDRINFOA* pHints,
                     PADDRINFOA* ppResult);
// Frees a list of qzws_getaddrinfo; null does nothing.
void qzws_freeaddrinfo(PADDRINFOA pAddrInfo);

// FIONBIO with *argp non-zero makes the socket non-blocking, zero blocking
// again.  0, or SOCKET_ERROR (WSAEINVAL for another command or a null argp,
// WSAENOTSOCK).
int ioctlsocket(SOCKET s, LONG cmd, ULONG* argp);

// SOL_SOCKET / SO_ERROR only: the socket's pending error as a WSA code (0
// when none), an int into optval, clearing it.  0, or SOCKET_ERROR
// (WSAENOPROTOOPT for another option, WSAEFAULT for a buffer below 4
// bytes).
int qzws_getsockopt(SOCKET s, int level, int optname, char* optval, int* optlen);

// Waits until one of the sockets is ready for what its events ask
// (POLLRDNORM, POLLWRNORM), or timeout milliseconds (-1: no limit).
// Returns the number of entries with revents set (POLLERR, POLLHUP and
// POLLNVAL are always reported), 0 at the time-out, or SOCKET_ERROR.
int WSAPoll(LPWSAPOLLFD fdArray, ULONG fds, INT timeout);

// The calling thread's last error / sets it.
int WSAGetLastError(void);
void WSASetLastError(int iError);

}  // extern "C"

namespace QZPLAT {

// The WSA code for an errno value of a socket call (WSASYSCALLFAILURE for
// a value without one).
int WsaFromErrno(int err);

}  // namespace QZPLAT
