// The socket reporter (see std/rpt/socketreporter.h): the event line, the
// bounded connect and send, and the module's counted initialisation.
#include "std/rpt/socketreporter.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>

#include "std/base/init.h"
#include "std/conf/configflags.h"
#include "std/err/error.h"
#include "std/network/lazyinit.h"
#include "std/strings/conv.h"
#include "std/thr/critsec.h"
#include "std/time/measurer.h"
#include "std/trc/trace.h"

namespace QZGSR {
namespace {

const wchar_t c_szwTraceModule[] = L"QZGSR";

// Number of initialisations not yet undone; the first creates the critical section and the last
// releases it.
constinit std::atomic<int32_t> g_nUseCount{0};

// The module's critical section; no report takes it.  Released at exit
// when the module was not deinitialised.
QZSTD::CAutoPtr<QZSTD::CriticalSection>& ModuleLock() {
    static QZSTD::CAutoPtr<QZSTD::CriticalSection> s_pCS;
    return s_pCS;
}

// Waits up to nTimeoutMs for the socket to become writable.  False with
// WSAETIMEDOUT as the last error at the time-out.
bool WaitWritable(SOCKET s, uint32_t nTimeoutMs) {
    WSAPOLLFD wait = {s, POLLWRNORM, 0};
    const int nReady = WSAPoll(&wait, 1, static_cast<INT>(nTimeoutMs));
    // WSAPoll returns 0 at a time-out without setting an error, so one is set here; on failure its
    // own error is kept.
    if (nReady == 0) {
        WSASetLastError(WSAETIMEDOUT);
    }
    // A socket in an error state counts as ready too, which is why ConnectWithin asks for the
    // socket error afterwards.
    return nReady > 0;
}

// Connects the socket, waiting at most nTimeoutMs.  False with the reason
// as the last error.  The socket stays non-blocking.
bool ConnectWithin(SOCKET s, const ADDRINFOA& address, uint32_t nTimeoutMs) {
    ULONG nNonBlocking = 1;
    // Without non-blocking mode the connect could block for the system's own time-out, and
    // nTimeoutMs would have no effect.
    if (ioctlsocket(s, FIONBIO, &nNonBlocking) != 0) {
        return false;
    }
    if (qzws_connect(s, address.ai_addr, static_cast<int>(address.ai_addrlen)) == 0) {
        return true;
    }
    // WSAEWOULDBLOCK means the connect is under way; other errors are final.
    if (WSAGetLastError() != WSAEWOULDBLOCK || !WaitWritable(s, nTimeoutMs)) {
        return false;
    }
    int nError = 0;
    int cbError = sizeof nError;
    // Being writable does not prove a connection: a refused connect ends the wait as well. The
    // socket error tells them apart, with 0 for connected.
    if (qzws_getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&nError), &cbError) != 0) {
        return false;
    }
    if (nError != 0) {
        // The getsockopt call itself succeeded, so the connect's error is made the last error for
        // the caller.
        WSASetLastError(nError);
        return false;
    }
    return true;
}

// Sends all the bytes, continuing after partial sends, within nTimeoutMs
// in all.  False with the reason as the last error; part of the data may
// have been sent then.
bool SendWithin(SOCKET s, const char* pData, size_t cbData, uint32_t nTimeoutMs) {
    // One deadline covers all waits. With a time-out of 1000 ms and 400 ms gone, the next wait
    // gets at most 600 ms. The clock is read just when the socket takes no more data.
    const ULONGLONG nDeadline = GetTickCount64() + nTimeoutMs;
    size_t nSent = 0;
    while (nSent < cbData) {
        // send takes its length as an int, so larger data goes out in several calls.
        const int nChunk = static_cast<int>(std::min<size_t>(cbData - nSent, INT_MAX));
        const int n = qzws_send(s, pData + nSent, nChunk, 0);
        if (n > 0) {
            nSent += static_cast<size_t>(n);
            continue;
        }
        if (n == SOCKET_ERROR && WSAGetLastError() != WSAEWOULDBLOCK) {
            return false;
        }
        const ULONGLONG nNow = GetTickCount64();
        // Tested before the subtraction below, which is unsigned and would wrap to a huge wait
        // once the deadline has passed.
        if (nNow >= nDeadline) {
            WSASetLastError(WSAETIMEDOUT);
            return false;
        }
        if (!WaitWritable(s, static_cast<uint32_t>(nDeadline - nNow))) {
            return false;
        }
    }
    return true;
}

}  // namespace

// The two texts are used as they are read; an empty address makes Report skip the socket and go
// straight to the previous reporter.
void ReadSocketTarget(SocketTarget& target) {
    const QZSTD::CAutoPtr<QZSTD::ConfigFlags> pFlags = QZSTD_GetCoreConfigFlags(L"VUD");
    target.strAddress = QZSTD::WideToAnsi(pFlags->LoadFlag(L"target_address", L"").c_str()).Get();
    target.strPort = QZSTD::WideToAnsi(pFlags->LoadFlag(L"target_port", L"").c_str()).Get();
}

// Makes a text fit between JSON quotes. Tab, line feed, carriage return, quote and backslash
// become two-character escapes; other characters below 32 are dropped, and the rest pass
// unchanged. A null text gives an empty result.
std::wstring EscapeJsonText(const wchar_t* szwText) {
    std::wstring wstrEscaped;
    if (szwText == nullptr) {
        return wstrEscaped;
    }
    for (const wchar_t* p = szwText; *p != L'\0'; ++p) {
        switch (*p) {
            case L'\t':
                wstrEscaped += L"\\t";
                break;
            case L'\n':
                wstrEscaped += L"\\n";
                break;
            case L'\r':
                wstrEscaped += L"\\r";
                break;
            case L'"':
                wstrEscaped += L"\\\"";
                break;
            case L'\\':
                wstrEscaped += L"\\\\";
                break;
            default:
                // The cast makes a negative value of a signed wchar_t count as large, so it is
                // kept and not taken for a control character.
                if (static_cast<uint32_t>(*p) >= 32) {
                    wstrEscaped += *p;
                }
                break;
        }
    }
    return wstrEscaped;
}

// Builds one JSON object ended by a line feed. Since the escaped texts hold no raw line feed, that
// one marks the end of the event. "disk full", 5, "ternavo", 3 gives {"descr":"disk
// full","id":5,"name":"trv_event","type":"gauge","value":1,"qzinst":"ternavo","severity":3}.
std::wstring MakeEventLine(const wchar_t* szwText, int32_t nEventId, const wchar_t* szwEventSource,
                           int32_t nSeverity) {
    return L"{\"descr\":\"" + EscapeJsonText(szwText) + L"\",\"id\":" +
           QZSTD_NumberToWString(nEventId) +
           L",\"name\":\"trv_event\",\"type\":\"gauge\",\"value\":1,\"qzinst\":\"" +
           EscapeJsonText(szwEventSource) + L"\",\"severity\":" + QZSTD_NumberToWString(nSeverity) +
           L"}\n";
}

SocketReporter::SocketReporter(const wchar_t* szwEventSource, QZSTD::Reporter* pPrevious,
                               const SocketTarget& target)
    : m_pPrevious(pPrevious), m_target(target) {
    // A null or empty source throws out of the constructor, so the destructor does not run and the
    // slot is left alone. The constructor does not install the reporter; that is up to its
    // creator.
    QZSTD_CheckOrThrow(szwEventSource != nullptr && *szwEventSource != L'\0',
                       "szwEventSource && *szwEventSource");
    m_wstrEventSource = szwEventSource;
}

// Goes through the gate, so it waits for reports still running in this object while its members
// exist. It restores the previous reporter whatever is installed now, so nested reporters have to
// be destroyed in the reverse order of their installation.
SocketReporter::~SocketReporter() { QZSTD_SetGlobalReporter(m_pPrevious); }

void SocketReporter::Report(const wchar_t* szwText, int32_t nEventId, const wchar_t* szwModule,
                            const char* szFile, int32_t nLine, int32_t nSeverity) {
    // Declared outside the lambda so that it is closed below whether the lambda returns early,
    // finishes or throws.
    SOCKET s = INVALID_SOCKET;
    QZSTD::CAutoPtr<QZERR::Error> pError = QZERR_CatchErrors([&] {
        QZSTDTRC::Trace(QZSTDTRC::c_nLevelSummary, c_szwTraceModule,
                        L"[QZGSR] SocketReporter::Report::Address is: \"%s\", Port is: %s",
                        QZSTD::AnsiToWide(m_target.strAddress.c_str()).Get(),
                        QZSTD::AnsiToWide(m_target.strPort.c_str()).Get());
        if (m_target.strAddress.empty()) {
            return;
        }
        s = Connect(m_target);
        if (s == INVALID_SOCKET) {
            QZSTDTRC::Trace(QZSTDTRC::c_nLevelSummary, c_szwTraceModule,
                            L"[QZGSR] SocketReporter::Report::Connect() failed");
            return;
        }
        const QZSTD::CWideToUtf8 utf8Line(
            MakeEventLine(szwText, nEventId, m_wstrEventSource.c_str(), nSeverity).c_str());
        // The length is in UTF-8 bytes, not characters, and leaves out the terminating null.
        if (!SendWithin(s, utf8Line.Get(), std::strlen(utf8Line.Get()), c_nSocketTimeoutMs)) {
            QZSTDTRC::Trace(QZSTDTRC::c_nLevelSummary, c_szwTraceModule,
                            L"[QZGSR] SocketReporter::Report::send() failed with code: %lu",
                            static_cast<DWORD>(WSAGetLastError()));
        }
    });
    if (pError) {
        QZERR_TraceCaughtError(QZSTDTRC::c_nLevelFull, pError, c_szwTraceModule,
                               "QZGSR::SocketReporter::Report");
        QZSTDTRC::Trace(QZSTDTRC::c_nLevelSummary, c_szwTraceModule,
                        L"[QZGSR] SocketReporter::Report() failed:");
        QZERR_TraceCaughtError(QZSTDTRC::c_nLevelSummary, pError, c_szwTraceModule,
                               "QZGSR::SocketReporter::Report");
    }
    if (s != INVALID_SOCKET) {
        closesocket(s);
    }
    // Reached whatever happened to the socket, so a failed send does not cost the event its normal
    // log entry. It stands outside the catch: what the previous reporter throws goes to the
    // caller. Module, file and line are passed on here but are not part of the sent line.
    if (m_pPrevious != nullptr) {
        m_pPrevious->Report(szwText, nEventId, szwModule, szFile, nLine, nSeverity);
    }
}

// Tries the resolved addresses in order and returns the first connected socket, or INVALID_SOCKET.
// The caller closes it. It is still non-blocking, as SendWithin needs for its time limit.
SOCKET SocketReporter::Connect(const SocketTarget& target) {
    QZDBG::CDbgTimeMeasurer3<char> measurer(c_szwTraceModule, "QZGSR::SocketReporter::Connect",
                                            QZSTDTRC::c_nLevelCalls);
    // Comes first because Winsock must be started before getaddrinfo is called.
    QZSOCK_EnsureLazyInit();
    ADDRINFOA hints = {};
    // Lets both IPv4 and IPv6 addresses into the list.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    PADDRINFOA pList = nullptr;
    const int nResult =
        qzws_getaddrinfo(target.strAddress.c_str(), target.strPort.c_str(), &hints, &pList);
    if (nResult != 0) {
        QZSTDTRC::Trace(QZSTDTRC::c_nLevelSummary, c_szwTraceModule,
                        L"[QZGSR] SocketReporter::Connect::getaddrinfo() failed with code: %lu",
                        static_cast<DWORD>(nResult));
        return INVALID_SOCKET;
    }
    SOCKET s = INVALID_SOCKET;
    for (const ADDRINFOA* pAddress = pList; pAddress != nullptr; pAddress = pAddress->ai_next) {
        s = qzws_socket(pAddress->ai_family, pAddress->ai_socktype, pAddress->ai_protocol);
        if (s == INVALID_SOCKET) {
            continue;
        }
        // The time-out applies to each address anew, so three dead addresses can take three times
        // c_nSocketTimeoutMs.
        if (ConnectWithin(s, *pAddress, c_nSocketTimeoutMs)) {
            break;
        }
        closesocket(s);
        // Reset so that running out of addresses returns INVALID_SOCKET and not a closed handle.
        s = INVALID_SOCKET;
    }
    // Freed after the loop, since pAddress points into this list.
    qzws_freeaddrinfo(pList);
    return s;
}

}  // namespace QZGSR

void QZGSR_Initialize() {
    QZSTD::InitLockGuard lock;
    // fetch_add returns the count before the call, so 0 marks the first user. The lock makes later
    // callers wait until the critical section exists.
    if (QZGSR::g_nUseCount.fetch_add(1) == 0) {
        QZSTD::CAutoPtr<QZSTD::CriticalSection> pCS;
        QZSTD_CreateCriticalSection(pCS.Out());
        QZGSR::ModuleLock() = pCS;
    }
}

void QZGSR_Deinitialize() {
    QZSTD::InitLockGuard lock;
    // The first test keeps a surplus call from taking the count below 0; fetch_sub returning 1
    // marks the last user.
    if (QZGSR::g_nUseCount.load() > 0 && QZGSR::g_nUseCount.fetch_sub(1) == 1) {
        QZGSR::ModuleLock().Reset();
    }
}
