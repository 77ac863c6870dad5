// The program's hooks on the gSOAP runtime and the contexts it creates.
//
// Debian ships the runtime prebuilt, so nothing here sits inside it: the
// hooks are placed through the context (the connect, send, receive and
// HTTP header callbacks) and the error hook is called at our own call sites
// after a failing runtime call.  The runtime allocates with malloc (there is
// no private heap).  Nothing of the runtime runs before the first context is
// created.
#pragma once

#include <cstdint>

#include "soap/guard.h"

struct soap;

namespace QZPAR {

// The limits every context gets.  Each nested container costs the reader
// four levels.
inline constexpr unsigned c_nSoapMaxLevel = 1100;

// A context for one call: SOAP 1.1 with an empty encoding style (multi-
// reference output, no encodingStyle attribute), lax input, UTF-8 narrow
// strings, the program's namespace table, "%.12g" floats and "%.20lg"
// doubles, the nesting limit above, close-on-exec sockets whose waits end
// once the shutdown flag is raised, "User-Agent: TRV", the realm "TRV Web
// Service".  Null when the runtime cannot allocate it.
soap* CreateSoapContext() noexcept;

// Ends the receive step (unless the context holds an error), destroys what
// the context created and frees it; pSoap becomes null.  Does nothing for
// null.
void DestroySoapContext(soap*& pSoap) noexcept;

// soap_begin_recv, after which the context speaks SOAP 1.1 again (the
// runtime resets the version on every receive start, and version 0 ignores
// arrayType, position and href).  Returns the runtime's result.
int SoapBeginRecv(soap* pSoap);

}  // namespace QZPAR

namespace QZGSR {

// The trace level of a SOAP error code: 5 for end of input (-1), tag
// mismatch (3), syntax error (5), no tag (6), out of memory (20) and stop
// (1000), 3 for the others, 0 (nothing traced) for 0.
int32_t SoapErrorTraceLevel(int nCode) noexcept;

}  // namespace QZGSR

// Stores nCode in the context and traces it (see QZGSR::SoapErrorTraceLevel)
// as detected by szFunction, the runtime call that failed, at the calling
// site; returns nCode.
int soap_set_error_code(soap* pSoap, int nCode, const char* szFunction,
                        const char* szFile = __builtin_FILE(),
                        int nLine = __builtin_LINE()) noexcept;

// Writes "Soap error %d occured in %hs at %hs@%d." under the trace module
// "gsoap" when its level is at least nLevel.
void soap_trace_error(int32_t nLevel, int nCode, const char* szFunction, const char* szSource,
                      int nLine) noexcept;

// A TCP socket for the runtime, close-on-exec; -1 with errno on failure.
int soap_create_socket(int nFamily, int nType, int nProtocol) noexcept;
