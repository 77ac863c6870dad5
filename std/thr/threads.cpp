// The default security descriptor of the framework's threads.
//
// The descriptor is absolute: it points into the two token buffers kept
// beside it, so the three are always replaced and released together.
#include "std/thr/threads.h"

#include "std/err/error.h"
#include "std/err/syserr.h"
#include "std/trc/trace.h"

namespace {

// pDescriptor is set before the DACL and the group are in place, so a non-null value means a
// finished descriptor only once QZSTD_InitializeThreads has returned.
struct ThreadSecurity {
    QZSTD::CAutoPtr<QZSTD::MemoryChunk> pDescriptor;
    QZSTD::CAutoPtr<QZSTD::MemoryChunk> pDaclBuffer;
    QZSTD::CAutoPtr<QZSTD::MemoryChunk> pGroupBuffer;

    void Clear() noexcept {
        pDescriptor.Reset();
        pDaclBuffer.Reset();
        pGroupBuffer.Reset();
    }
};

// Released at process exit when the shut-down has not done it.
ThreadSecurity g_state;

// Closes the token on every way out.
class TokenCloser {
public:
    // Keeps a reference, not a copy: the closer is made while the handle is still null and must
    // see the value that OpenProcessToken stores later.
    explicit TokenCloser(HANDLE& hToken) : m_hToken(hToken) {}
    ~TokenCloser() {
        if (m_hToken != nullptr) {
            CloseHandle(m_hToken);
        }
    }
    TokenCloser(const TokenCloser&) = delete;
    TokenCloser& operator=(const TokenCloser&) = delete;

private:
    HANDLE& m_hToken;
};

// Fills g_state step by step and throws at the first failing call. What was built by then stays in
// g_state, so the caller has to clear it.
void BuildDefaultDescriptor() {
    QZSTDTRC::Trace(QZSTDTRC::c_nLevelSummary, L"QZSTD",
                    L"Initializing default security descriptor for newly created threads (based "
                    L"on primary access token)...\n");
    HANDLE hToken = nullptr;
    TokenCloser closer(hToken);

    // The minimum length is enough because the absolute form stores pointers to the ACL and the
    // group, not their bytes.
    QZSTD_AllocMemoryChunk(SECURITY_DESCRIPTOR_MIN_LENGTH, g_state.pDescriptor.Out());
    PSECURITY_DESCRIPTOR pSD = g_state.pDescriptor->GetDataPtr();
    if (!InitializeSecurityDescriptor(pSD, SECURITY_DESCRIPTOR_REVISION)) {
        QZSTD_ThrowLastError(true);
    }
    if (!OpenProcessToken(GetCurrentProcess(), READ_CONTROL | TOKEN_QUERY, &hToken)) {
        // A null handle tells the closer that there is nothing to close.
        hToken = nullptr;
        QZSTD_ThrowLastError(true);
    }

    // The chunk holds both the TOKEN_DEFAULT_DACL and the ACL it points to. It is kept in g_state
    // because the descriptor takes only the pointer.
    g_state.pDaclBuffer = QZSTD_GetTokenInformation(hToken, TokenDefaultDacl);
    auto* pDefaultDacl = static_cast<TOKEN_DEFAULT_DACL*>(g_state.pDaclBuffer->GetDataPtr());
    if (!SetSecurityDescriptorDacl(pSD, TRUE, pDefaultDacl->DefaultDacl, TRUE)) {
        QZSTD_ThrowLastError(true);
    }

    g_state.pGroupBuffer = QZSTD_GetTokenInformation(hToken, TokenPrimaryGroup);
    auto* pPrimaryGroup = static_cast<TOKEN_PRIMARY_GROUP*>(g_state.pGroupBuffer->GetDataPtr());
    if (!SetSecurityDescriptorGroup(pSD, pPrimaryGroup->PrimaryGroup, TRUE)) {
        QZSTD_ThrowLastError(true);
    }
    QZSTDTRC::Trace(QZSTDTRC::c_nLevelSummary, L"QZSTD",
                    L"Default security descriptor for newly created threads initialized.\n");
}

}  // namespace

// No error leaves this function. A failure is traced, and callers see it as a null result of
// QZSTD_GetDefaultThreadSecurityDescriptor.
void QZSTD_InitializeThreads() noexcept {
    // The buffers of an earlier start-up go first: the new descriptor is
    // built in fresh ones.
    g_state.Clear();
    QZSTD::CAutoPtr<QZERR::Error> pError = QZERR_CatchErrors(BuildDefaultDescriptor);
    if (pError == nullptr) {
        return;
    }
    QZERR_TraceCaughtError(QZSTDTRC::c_nLevelFull, pError, L"");
    // Drops a half-built descriptor: when OpenProcessToken fails, for example, pDescriptor is
    // already set but has no DACL or group, and the getter would hand it out.
    g_state.Clear();
    QZERR_TraceCaughtError(QZSTDTRC::c_nLevelSummary, pError, L"");
    QZSTDTRC::Trace(QZSTDTRC::c_nLevelSummary, L"QZSTD",
                    L"Cannot initialize default security descriptor for newly created threads. "
                    L"Will still continue - new thread will accept security descriptors provided "
                    L"by system (either from primary or impersonation token).\n");
}

void QZSTD_DeinitializeThreads() { g_state.Clear(); }

// The pointer is borrowed from g_state and holds until the next start-up or shut-down of the
// threads.
PSECURITY_DESCRIPTOR QZSTD_GetDefaultThreadSecurityDescriptor() noexcept {
    return g_state.pDescriptor != nullptr ? g_state.pDescriptor->GetDataPtr() : nullptr;
}

QZSTD::CAutoPtr<QZSTD::MemoryChunk> QZSTD_GetTokenInformation(HANDLE hToken,
                                                              TOKEN_INFORMATION_CLASS infoClass) {
    DWORD cbNeeded = 0;
    // The size query passes no buffer, so the expected outcome is a failure with
    // ERROR_INSUFFICIENT_BUFFER; only then is cbNeeded taken as the size to allocate.
    if (GetTokenInformation(hToken, infoClass, nullptr, 0, &cbNeeded) ||
        GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
        // Saved before the trace, whose own calls may change the last error.
        const DWORD dwError = GetLastError();
        QZSTDTRC::Trace(QZSTDTRC::c_nLevelInfo, L"QZSTD",
                        L"First call to GetTokenInformation failed for TokenInformationClass=%d.\n",
                        static_cast<int32_t>(infoClass));
        QZSTD_ThrowWin32ErrorCode(dwError, true);
    }
    QZSTD::CAutoPtr<QZSTD::MemoryChunk> pChunk;
    QZSTD_AllocMemoryChunk(cbNeeded, pChunk.Out());
    if (!GetTokenInformation(hToken, infoClass, pChunk->GetDataPtr(), cbNeeded, &cbNeeded)) {
        const DWORD dwError = GetLastError();
        QZSTDTRC::Trace(
            QZSTDTRC::c_nLevelSummary, L"QZSTD",
            L"Second call to GetTokenInformation failed for TokenInformationClass=%d. Buffer "
            L"len=%d\n",
            static_cast<int32_t>(infoClass), static_cast<int32_t>(cbNeeded));
        QZSTD_ThrowWin32ErrorCode(dwError, true);
    }
    return pChunk;
}
