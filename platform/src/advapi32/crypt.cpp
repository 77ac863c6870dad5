// The CryptoAPI provider (see win/wincrypt.h): verification contexts and
// random bytes from the kernel's generator.
#include "win/wincrypt.h"

#include <atomic>
#include <new>

#include "chosen_failure.h"
#include "platform/handle.h"
#include "platform/random.h"

namespace {

// Number of context objects alive. The constructor and destructor of CryptContextObject keep it,
// so it falls when the last shared_ptr to an object goes, not by any count of release calls.
// Relaxed order is enough because no other data is published through it.
constinit std::atomic<uint32_t> g_nOpenContexts{0};

class CryptContextObject final : public QZPLAT::HandleObject {
public:
    CryptContextObject() { g_nOpenContexts.fetch_add(1, std::memory_order_relaxed); }
    ~CryptContextObject() override { g_nOpenContexts.fetch_sub(1, std::memory_order_relaxed); }
};

// An HCRYPTPROV is the registered handle's value as an integer; this undoes the cast made in
// CryptAcquireContextW.
HANDLE AsHandle(HCRYPTPROV hProv) { return reinterpret_cast<HANDLE>(hProv); }

}  // namespace

namespace QZPLAT {

uint32_t GetOpenCryptContextCount() { return g_nOpenContexts.load(std::memory_order_relaxed); }

}  // namespace QZPLAT

// Arguments are checked before the chosen failure is taken, so a bad call reports its own error
// and does not use up a test's choice. *phProv is written only on success.
extern "C" BOOL CryptAcquireContextW(HCRYPTPROV* phProv, LPCWSTR szContainer,
                                     LPCWSTR /*szProvider*/, DWORD dwProvType, DWORD dwFlags) {
    if (phProv == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (dwProvType != PROV_RSA_FULL) {
        SetLastError(NTE_BAD_PROV_TYPE);
        return FALSE;
    }
    // No key containers live here: only the verification context exists.
    if (szContainer != nullptr || dwFlags != CRYPT_VERIFYCONTEXT) {
        SetLastError(NTE_KEYSET_NOT_DEF);
        return FALSE;
    }
    if (QZPLAT::ChosenFailureSetsLastError(QZPLAT::SecurityCall::kCryptAcquireContext)) return FALSE;
    std::shared_ptr<CryptContextObject> pContext(new (std::nothrow) CryptContextObject);
    if (!pContext) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    *phProv = reinterpret_cast<HCRYPTPROV>(QZPLAT::RegisterHandle(std::move(pContext)));
    return TRUE;
}

extern "C" BOOL CryptGenRandom(HCRYPTPROV hProv, DWORD dwLen, BYTE* pbBuffer) {
    if (!QZPLAT::LookupHandle<CryptContextObject>(AsHandle(hProv))) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // A null buffer is accepted with length 0; that call still goes through the chosen failure and
    // FillRandomBytes.
    if (pbBuffer == nullptr && dwLen != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (QZPLAT::ChosenFailureSetsLastError(QZPLAT::SecurityCall::kCryptGenRandom)) return FALSE;
    // The result is itself the errno value, 0 for success, so the global errno is not read.
    if (const int err = QZPLAT::FillRandomBytes(pbBuffer, dwLen); err != 0) {
        QZPLAT::SetLastErrorFromErrno(err);
        return FALSE;
    }
    return TRUE;
}

// Non-zero flags are refused before the handle is looked at, so the context then stays open.
extern "C" BOOL CryptReleaseContext(HCRYPTPROV hProv, DWORD dwFlags) {
    if (dwFlags != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // UnregisterHandle is reached only when the lookup finds a CryptContextObject behind the
    // handle.
    if (!QZPLAT::LookupHandle<CryptContextObject>(AsHandle(hProv))) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    QZPLAT::UnregisterHandle(AsHandle(hProv));
    return TRUE;
}
