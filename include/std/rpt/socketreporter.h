// The socket reporter: a reporter that sends every event as one line of
// JSON over a fresh TCP connection to a collector, then hands the event on
// to the reporter it replaced (the event-log reporter).
//
// The line is a gauge metric named "trv_event" with the value 1:
//
//   {"descr":"<text>","id":<id>,"name":"trv_event","type":"gauge","value":1,
//    "qzinst":"<source>","severity":<severity>}
//
// (one line, no white space, ended by a line feed, UTF-8).  The collector's
// address and port come from the configuration flags "target_address" and
// "target_port" of section "VUD"; without an address the reporter only
// passes events on.  Connecting to each address of the collector and
// sending the line are each bounded by c_nSocketTimeoutMs, so a dead
// collector delays a report by that much per address, not by the system's
// connection time-out; nothing is read from the collector.  No failure of
// the socket path reaches the caller or keeps the event from the next
// reporter: each is traced at level 1 in module "QZGSR".
#pragma once

#include <cstdint>
#include <string>

#include "std/rpt/reporter.h"
#include "win/winsock2.h"

namespace QZGSR {

// The bound of one connection attempt and of sending one line.
constexpr uint32_t c_nSocketTimeoutMs = 3000;

// The collector: host name or numeric address, and service name or port,
// in the ANSI code page; both empty when not configured.
struct SocketTarget {
    std::string strAddress;
    std::string strPort;
};

// Fills the target from the flags "target_address" and "target_port" of
// the framework-wide store of section "VUD"; a flag that cannot be read
// gives an empty value.
void ReadSocketTarget(SocketTarget& target);

// The escaped form of a text inside a JSON string: tab, line feed, carriage
// return, double quote and backslash escaped, every other character below
// 32 dropped.  Null gives an empty text.
std::wstring EscapeJsonText(const wchar_t* szwText);

// The event line as wide text, line feed included.
std::wstring MakeEventLine(const wchar_t* szwText, int32_t nEventId, const wchar_t* szwEventSource,
                           int32_t nSeverity);

class SocketReporter : public QZSTD::Reporter {
public:
    // szwEventSource must be non-null and non-empty (else QZSTD 1198);
    // pPrevious (not owned, may be null) receives every event after the
    // collector.
    SocketReporter(const wchar_t* szwEventSource, QZSTD::Reporter* pPrevious,
                   const SocketTarget& target);
    // Installs the previous reporter as the global reporter again (null
    // included, so the slot never keeps this one).
    ~SocketReporter() override;
    SocketReporter(const SocketReporter&) = delete;
    SocketReporter& operator=(const SocketReporter&) = delete;

    // Sends the event line to the collector, then passes the six arguments
    // unchanged to the previous reporter.  Any thread; each report uses its
    // own connection.
    void Report(const wchar_t* szwText, int32_t nEventId, const wchar_t* szwModule,
                const char* szFile, int32_t nLine, int32_t nSeverity) override;

    // A socket connected to the first address of the target that accepts
    // within c_nSocketTimeoutMs, or INVALID_SOCKET (a failed resolution is
    // traced).  The socket is non-blocking.
    static SOCKET Connect(const SocketTarget& target);

private:
    QZSTD::Reporter* m_pPrevious;
    std::wstring m_wstrEventSource;
    SocketTarget m_target;
};

}  // namespace QZGSR

// Counted module initialisation: the first user creates the module's
// critical section, the last one releases it.  An unmatched deinitialise
// does nothing.
void QZGSR_Initialize();
void QZGSR_Deinitialize();
