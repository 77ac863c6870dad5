// The crypto module's error tracing.
#include "std/qznupwd/qznupwd.h"

#include <openssl/err.h>

#include "std/trc/trace.h"

void QZNUPWD::TraceOpenSslErrors(uint32_t nLine) noexcept {
    for (unsigned long nCode = ERR_get_error(); nCode != 0; nCode = ERR_get_error()) {
        char szText[256];
        ERR_error_string_n(nCode, szText, sizeof(szText));
        QZSTDTRC::Trace(4, L"QZNUPWD",
                        L"OpenSSL error, file:%hs, line:%u; error code: %u, message: %hs", __FILE__,
                        nLine, static_cast<uint32_t>(nCode), szText);
    }
}
