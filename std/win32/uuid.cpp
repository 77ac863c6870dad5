// UUID creation, with OpenSSL's random method as the fall-back generator.
#include "std/win32/uuid.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include "std/base/fatal.h"
#include "std/err/error.h"
#include "std/err/syserr.h"
#include "std/qznupwd/qznupwd.h"
#include "std/strings/conv.h"

namespace {

// The UUID's bytes from OpenSSL's current random method.  Throws the
// framework error for 0xE0000006 when there is no method or it fails.
void FillFromOpenSsl(UUID* pUuid) {
    const RAND_METHOD* pMethod = RAND_get_rand_method();
    if (pMethod == nullptr || pMethod->bytes == nullptr) {
        // What OpenSSL's own RAND_bytes reports without a method.
        ERR_put_error(36, 100, 101, __FILE__, __LINE__);
    } else if (pMethod->bytes(reinterpret_cast<unsigned char*>(pUuid), sizeof(UUID)) > 0) {
        return;
    }
    QZNUPWD::TraceOpenSslErrors();
    QZSTD_ThrowWin32ErrorCode(0xE0000006u, false);
}

}  // namespace

void QZSTD::QZSTD_UuidCreate(UUID* pUuid) noexcept {
    *pUuid = UUID{};
    const RPC_STATUS nStatus = UuidCreate(pUuid);
    if (nStatus == RPC_S_OK || nStatus == RPC_S_UUID_LOCAL_ONLY) {
        return;
    }
    QZSTD::CAutoPtr<QZERR::Error> pError = QZERR_CatchErrors([&] { FillFromOpenSsl(pUuid); });
    if (pError) {
        QZERR_TraceCaughtError(QZSTDTRC::c_nLevelFull, pError, L"", "QZSTD::QZSTD_UuidCreate");
        QZERR_TraceCaughtError(QZSTDTRC::c_nLevelCalls, pError, L"", "QZSTD::QZSTD_UuidCreate");
        QZSTD_FatalTrap();
    }
}

std::wstring QZSTD_CreateUuidString() {
    UUID uuid;
    QZSTD::QZSTD_UuidCreate(&uuid);
    RPC_CSTR szUuid = nullptr;
    const RPC_STATUS nStatus = UuidToStringA(&uuid, &szUuid);
    if (nStatus != RPC_S_OK) {
        QZSTD_ThrowWin32ErrorCode(static_cast<uint32_t>(nStatus), false);
    }
    std::wstring wstrUuid;
    try {
        wstrUuid = QZSTD::AnsiToWide(reinterpret_cast<const char*>(szUuid)).Get();
    } catch (...) {
        RpcStringFreeA(&szUuid);
        throw;
    }
    RpcStringFreeA(&szUuid);
    return wstrUuid;
}
