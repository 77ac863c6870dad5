// The crypto module: its counted start and stop, the random method that
// draws from the CryptoAPI provider, and the error tracing.
//
// The provider handle and the saved method are read by the random method
// and changed by the stop under the global critical section, so a request
// in flight never forwards to a method the module has already forgotten.
#include "std/qznupwd/qznupwd.h"

#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>

#include <string>

#include "std/base/init.h"
#include "std/err/syserr.h"
#include "std/trc/trace.h"
#include "windows.h"

namespace {

constexpr wchar_t c_szwModule[] = L"QZNUPWD";
// Load the crypto error strings, add all ciphers and digests, load the SSL
// error strings.
constexpr uint64_t c_qwOpenSslInitOptions = 0x20000E;

QZSTD::CountedInit g_init;
// Under the global critical section.
HCRYPTPROV g_hProvider = 0;
const RAND_METHOD* g_pSavedMethod = nullptr;

// The provider's random bytes, or the saved method's when there is no
// provider; 0 when neither can serve.
int ProviderBytes(unsigned char* pBuffer, int nLength, bool bPseudo) {
    QZSTD::GlobalLockGuard lock;
    if (g_hProvider != 0) {
        if (nLength < 0) return 0;
        if (!CryptGenRandom(g_hProvider, static_cast<DWORD>(nLength), pBuffer)) {
            QZNUPWD::TraceWinApiError();
            return 0;
        }
        return 1;
    }
    const auto pfn = g_pSavedMethod == nullptr ? nullptr
                     : bPseudo                 ? g_pSavedMethod->pseudorand
                                               : g_pSavedMethod->bytes;
    return pfn != nullptr ? pfn(pBuffer, nLength) : 0;
}

}  // namespace

// The module's RAND_METHOD callbacks, in OpenSSL's order.  Without a
// provider each forwards to the saved method, under the global critical
// section; a missing method or callback makes bytes, pseudo-bytes and
// status give 0 and the others do nothing.
struct CryptoRandMethod {
    static int Seed(const void* pBuffer, int nLength) {
        QZSTD::GlobalLockGuard lock;
        if (g_hProvider == 0 && g_pSavedMethod != nullptr && g_pSavedMethod->seed != nullptr) {
            g_pSavedMethod->seed(pBuffer, nLength);
        }
        return 1;
    }
    static int Bytes(unsigned char* pBuffer, int nLength) {
        return ProviderBytes(pBuffer, nLength, false);
    }
    static void Cleanup() {
        QZSTD::GlobalLockGuard lock;
        if (g_hProvider == 0 && g_pSavedMethod != nullptr && g_pSavedMethod->cleanup != nullptr) {
            g_pSavedMethod->cleanup();
        }
    }
    static int Add(const void* pBuffer, int nLength, double dEntropy) {
        QZSTD::GlobalLockGuard lock;
        if (g_hProvider == 0 && g_pSavedMethod != nullptr && g_pSavedMethod->add != nullptr) {
            return g_pSavedMethod->add(pBuffer, nLength, dEntropy);
        }
        return 1;
    }
    static int PseudoBytes(unsigned char* pBuffer, int nLength) {
        return ProviderBytes(pBuffer, nLength, true);
    }
    static int Status() {
        QZSTD::GlobalLockGuard lock;
        if (g_hProvider != 0) return 1;
        return g_pSavedMethod != nullptr && g_pSavedMethod->status != nullptr
                   ? g_pSavedMethod->status()
                   : 0;
    }

    static const RAND_METHOD c_method;
};

const RAND_METHOD CryptoRandMethod::c_method = {
    CryptoRandMethod::Seed, CryptoRandMethod::Bytes,       CryptoRandMethod::Cleanup,
    CryptoRandMethod::Add,  CryptoRandMethod::PseudoBytes, CryptoRandMethod::Status,
};

void QZNUPWD_Initialize() {
    g_init.Initialize([] {
        QZNUPWD::RegisterPasswordRuleTemplates();
        OPENSSL_init_ssl(c_qwOpenSslInitOptions, nullptr);
        HCRYPTPROV hProvider = 0;
        if (!CryptAcquireContextW(&hProvider, nullptr, MS_DEF_PROV_W, PROV_RSA_FULL,
                                  CRYPT_VERIFYCONTEXT)) {
            QZNUPWD::TraceWinApiError();
            hProvider = 0;
        }
        {
            QZSTD::GlobalLockGuard lock;
            g_hProvider = hProvider;
            g_pSavedMethod = RAND_get_rand_method();
        }
        if (RAND_set_rand_method(&CryptoRandMethod::c_method) != 1) {
            QZNUPWD::TraceOpenSslErrors();
        }
        const RAND_METHOD* pMethod = RAND_get_rand_method();
        if (pMethod != nullptr && pMethod->status != nullptr) {
            pMethod->status();
        }
    });
}

void QZNUPWD_Deinitialize() {
    g_init.Deinitialize([] {
        HCRYPTPROV hProvider = 0;
        {
            QZSTD::GlobalLockGuard lock;
            if (g_pSavedMethod != nullptr) {
                if (RAND_set_rand_method(g_pSavedMethod) != 1) {
                    QZNUPWD::TraceOpenSslErrors();
                }
                g_pSavedMethod = nullptr;
            }
            hProvider = g_hProvider;
            g_hProvider = 0;
        }
        if (hProvider != 0 && !CryptReleaseContext(hProvider, 0)) {
            QZNUPWD::TraceWinApiError();
        }
        QZNUPWD::UnregisterPasswordRuleTemplates();
    });
}

void QZNUPWD::TraceOpenSslErrors(uint32_t nLine) noexcept {
    for (unsigned long nCode = ERR_get_error(); nCode != 0; nCode = ERR_get_error()) {
        char szText[256];
        ERR_error_string_n(nCode, szText, sizeof(szText));
        QZSTDTRC::Trace(QZSTDTRC::c_nLevelCalls, c_szwModule,
                        L"OpenSSL error, file:%hs, line:%u; error code: %u, message: %hs", __FILE__,
                        nLine, static_cast<uint32_t>(nCode), szText);
    }
}

void QZNUPWD::TraceWinApiError(uint32_t nLine) noexcept {
    const DWORD dwError = GetLastError();
    try {
        std::wstring wstrText;
        QZSTD_FormatSystemError(static_cast<int32_t>(dwError), wstrText);
        QZSTDTRC::Trace(QZSTDTRC::c_nLevelCalls, c_szwModule,
                        L"WinAPI error, file:%hs, line:%u; error code: %u, message: %hs", __FILE__,
                        nLine, dwError, wstrText.c_str());
    } catch (...) {
        // Tracing must not fail the caller.
    }
    SetLastError(dwError);
}
