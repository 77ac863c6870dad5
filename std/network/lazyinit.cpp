// The lazy initialisers of Windows sockets and of the DHCP helper.
#include "std/network/lazyinit.h"

#include <windows.h>

namespace {

const wchar_t c_szwSockModule[] = L"QZSOCK";

// Starts Windows sockets (2.2, else 2.0) on construction, cleans them up on
// destruction.
class QZTRV_LazyInit_QZSOCK {
public:
    QZTRV_LazyInit_QZSOCK() {
        static const char c_szFunction[] = "QZTRV_LazyInit_QZSOCK::QZTRV_LazyInit_QZSOCK";
        WSADATA data{};
        int nResult = WSAStartup(MAKEWORD(2, 2), &data);
        // Only this error leads to a second try; any other goes straight to the failure below.
        const bool bFellBack = nResult == WSAVERNOTSUPPORTED;
        if (bFellBack) {
            // Cleared so that nothing from the refused try shows up in the trace.
            data = WSADATA{};
            nResult = WSAStartup(MAKEWORD(2, 0), &data);
        }
        if (nResult != 0) {
            QZSTDTRC::Trace(QZSTDTRC::c_nLevelSummary, c_szwSockModule,
                            L"%hs: WsaStartup() failed, 0x%X. Couldn't initialize winsock",
                            c_szFunction, static_cast<uint32_t>(nResult));
            QZSTD_FatalTrap();
        }
        if (bFellBack) {
            QZSTDTRC::Trace(QZSTDTRC::c_nLevelSummary, c_szwSockModule,
                            L"%hs: Winsock 2.2 not supported", c_szFunction);
        }
        // wVersion is printed as one number with the major version in its low byte: 2.2 shows as
        // 514 and 2.0 as 2.
        QZSTDTRC::Trace(
            QZSTDTRC::c_nLevelInfo, c_szwSockModule, L"%hs: Winsock %d,%d,'%hs','%hs',%d,%d",
            c_szFunction, static_cast<int32_t>(data.wVersion),
            static_cast<int32_t>(data.wHighVersion), data.szDescription, data.szSystemStatus,
            static_cast<int32_t>(data.iMaxSockets), static_cast<int32_t>(data.iMaxUdpDg));
    }
    // Balances the one WSAStartup that succeeded; a refused 2.2 request needs no cleanup.
    ~QZTRV_LazyInit_QZSOCK() { WSACleanup(); }
    QZTRV_LazyInit_QZSOCK(const QZTRV_LazyInit_QZSOCK&) = delete;
    QZTRV_LazyInit_QZSOCK& operator=(const QZTRV_LazyInit_QZSOCK&) = delete;
};

// No code of the framework starts the DHCP client API; the instance only
// cleans it up.
class QZTRV_LazyInit_DHCP_HLP {
public:
    QZTRV_LazyInit_DHCP_HLP() = default;
    ~QZTRV_LazyInit_DHCP_HLP() { DhcpCApiCleanup(); }
    QZTRV_LazyInit_DHCP_HLP(const QZTRV_LazyInit_DHCP_HLP&) = delete;
    QZTRV_LazyInit_DHCP_HLP& operator=(const QZTRV_LazyInit_DHCP_HLP&) = delete;
};

QZSTD::LazyModule<QZTRV_LazyInit_QZSOCK>& Sockets() {
    // Built at the first call, which C++ makes thread-safe, so it is ready even for callers that
    // run during static initialisation.
    static QZSTD::LazyModule<QZTRV_LazyInit_QZSOCK> s_module(c_szwSockModule, "QZSOCK");
    return s_module;
}

QZSTD::LazyModule<QZTRV_LazyInit_DHCP_HLP>& DhcpHelper() {
    static QZSTD::LazyModule<QZTRV_LazyInit_DHCP_HLP> s_module(L"QZDHCP_HLP", "DHCP_HLP");
    return s_module;
}

}  // namespace

// Only registers a user. Sockets start at the first QZSOCK_EnsureLazyInit and are cleaned up when
// the last user calls QZSOCK_Deinitialize.
void QZSOCK_Initialize() { Sockets().Initialize(); }
void QZSOCK_Deinitialize() { Sockets().Deinitialize(); }
// Must be called between the two above, as use outside that window stops the process. Repeated
// calls keep the one start.
void QZSOCK_EnsureLazyInit() { Sockets().EnsureInstance(); }

void QZDHCP_HLP_Initialize() { DhcpHelper().Initialize(); }
