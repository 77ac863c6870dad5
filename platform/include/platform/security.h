// Test hooks of the layer's token, security-descriptor, LSA-policy and
// CryptoAPI calls.  None of these calls reaches the system in a way that can
// fail, so a test chooses their failures here: a call made to fail returns
// FALSE with the chosen last error (an LSA call returns the chosen status
// instead) and changes nothing else (no handle is opened, no output
// written).
//
// Setting a failure is meant for a test's own thread while no other thread
// makes these calls; reading the settings is thread-safe.
#pragma once

#include <cstdint>

#include "win/base.h"

namespace QZPLAT {

enum class SecurityCall : uint32_t {
    kInitializeSecurityDescriptor,
    kOpenProcessToken,
    kGetTokenInformation,
    kSetSecurityDescriptorDacl,
    kSetSecurityDescriptorGroup,
    kLsaOpenPolicy,
    kLsaQueryInformationPolicy,
    kCryptAcquireContext,
    kCryptGenRandom,
    kCount
};

// From now on the call lets nSkip calls pass, then fails every call with
// dwError (which must not be 0; for an LSA call, the NTSTATUS) until the
// failure is cleared.  With nSkip 1,
// GetTokenInformation answers the size query of the two-call protocol and
// fails the read that follows.
void FailSecurityCall(SecurityCall call, DWORD dwError, uint32_t nSkip = 0);
// Lets every call behave normally again.
void ClearSecurityCallFailures();

// FailSecurityCall for the lifetime of the guard, cleared afterwards.
class ScopedSecurityCallFailure {
public:
    ScopedSecurityCallFailure(SecurityCall call, DWORD dwError, uint32_t nSkip = 0) {
        FailSecurityCall(call, dwError, nSkip);
    }
    ~ScopedSecurityCallFailure() { ClearSecurityCallFailures(); }
    ScopedSecurityCallFailure(const ScopedSecurityCallFailure&) = delete;
    ScopedSecurityCallFailure& operator=(const ScopedSecurityCallFailure&) = delete;
};

// The number of token handles of the process that are open now, so a test
// can see that a caller closed its token.
uint32_t GetOpenTokenCount();

// The number of LSA policy handles and CryptoAPI contexts open now.
uint32_t GetOpenLsaPolicyCount();
uint32_t GetOpenCryptContextCount();

}  // namespace QZPLAT
