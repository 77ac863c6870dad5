// The failures a test has chosen for advapi32 calls that cannot fail on
// their own here (see platform/security.h).
#pragma once

#include "platform/security.h"
#include "win/base.h"

namespace QZPLAT {

// The code the call is to fail with now (after its skipped calls), or 0
// when it is to behave normally.  Thread-safe.
DWORD TakeChosenFailure(SecurityCall call);

// True when the call is to fail now; the last error is then the chosen code.
inline bool ChosenFailureSetsLastError(SecurityCall call) {
    const DWORD dwError = TakeChosenFailure(call);
    if (dwError == 0) return false;
    SetLastError(dwError);
    return true;
}

}  // namespace QZPLAT
