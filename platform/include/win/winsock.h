// Windows-sockets start-up and the DHCP client clean-up of the platform
// layer.  Sockets need no start-up on Linux: WSAStartup only counts.
#pragma once

#include "win/base.h"

#ifndef MAKEWORD
#define MAKEWORD(lo, hi) \
    (static_cast<WORD>((static_cast<WORD>(lo) & 0xFFu) | ((static_cast<WORD>(hi) & 0xFFu) << 8)))
#endif
#ifndef LOBYTE
#define LOBYTE(w) (static_cast<BYTE>(static_cast<WORD>(w) & 0xFFu))
#endif
#ifndef HIBYTE
#define HIBYTE(w) (static_cast<BYTE>((static_cast<WORD>(w) >> 8) & 0xFFu))
#endif

#define WSADESCRIPTION_LEN 256
#define WSASYS_STATUS_LEN 128

#define WSASYSNOTREADY 10091
#define WSAVERNOTSUPPORTED 10092
#define WSANOTINITIALISED 10093
#define WSAEFAULT 10014

#define SOCKET_ERROR (-1)

typedef struct WSAData {
    WORD wVersion;
    WORD wHighVersion;
    unsigned short iMaxSockets;
    unsigned short iMaxUdpDg;
    char* lpVendorInfo;
    char szDescription[WSADESCRIPTION_LEN + 1];
    char szSystemStatus[WSASYS_STATUS_LEN + 1];
} WSADATA, *LPWSADATA;

extern "C" {

// Versions 1.0 to 2.2 are supported; a request above 2.2 gets 2.2.  Returns
// 0, WSAVERNOTSUPPORTED for a version below 1.0, WSAEFAULT for a null
// lpWSAData.  The error is returned, not stored in the last error.
int WSAStartup(WORD wVersionRequested, LPWSADATA lpWSAData);
// 0, or SOCKET_ERROR with last error WSANOTINITIALISED when there was no
// matching WSAStartup.
int WSACleanup(void);

// Nothing to clean up: the layer keeps no DHCP client state.
void DhcpCApiCleanup(void);

}  // extern "C"

namespace QZPLAT {

// Test switch: the next WSAStartup asking for more than version 2.0 answers
// WSAVERNOTSUPPORTED, as a system with Windows sockets 2.0 only would, and
// the switch clears itself.
void RefuseNextWsaStartup();

}  // namespace QZPLAT
