// Windows-sockets start-up stand-in (see win/winsock.h): sockets need no
// start-up on Linux, so the calls only count and describe the version.
#include "win/winsock.h"

#include <string.h>

#include <atomic>

namespace {

// Start-ups not yet matched by a clean-up; WSACleanup never takes it below zero.
constinit std::atomic<int> g_startups{0};
constinit std::atomic<bool> g_refuseNext{false};

constexpr WORD c_nHighestVersion = MAKEWORD(2, 2);

}  // namespace

namespace QZPLAT {

void RefuseNextWsaStartup() { g_refuseNext.store(true); }

}  // namespace QZPLAT

extern "C" int WSAStartup(WORD wVersionRequested, LPWSADATA lpWSAData) {
    if (lpWSAData == nullptr) return WSAEFAULT;
    BYTE major = LOBYTE(wVersionRequested);
    BYTE minor = HIBYTE(wVersionRequested);
    memset(lpWSAData, 0, sizeof *lpWSAData);
    lpWSAData->wHighVersion = c_nHighestVersion;
    if (major < 1) return WSAVERNOTSUPPORTED;
    bool bAbove20 = major > 2 || (major == 2 && minor > 0);
    // The order of the two tests matters: the flag is read and cleared only for requests above
    // 2.0, so a 2.0 or 1.1 call leaves it set for a later, newer request.
    if (bAbove20 && g_refuseNext.exchange(false)) return WSAVERNOTSUPPORTED;
    bool bAbove22 = major > 2 || (major == 2 && minor >= 2);
    // A request of 2.2 or above gets 2.2, so 3.0 becomes 2.2; a lower one such as 2.1 or 1.1 is
    // echoed.
    lpWSAData->wVersion = bAbove22 ? c_nHighestVersion : wVersionRequested;
    strcpy(lpWSAData->szDescription, "WinSock 2.0");
    strcpy(lpWSAData->szSystemStatus, "Running");
    g_startups.fetch_add(1);
    return 0;
}

extern "C" int WSACleanup(void) {
    int n = g_startups.load();
    // A failed exchange reloads n, so each retry tests the current count again.
    while (n > 0 && !g_startups.compare_exchange_weak(n, n - 1)) {
    }
    if (n <= 0) {
        SetLastError(WSANOTINITIALISED);
        return SOCKET_ERROR;
    }
    return 0;
}
