// Critical-section objects and their scoped guard.
#include "std/thr/critsec.h"

#include "std/base/fatal.h"
#include "std/err/throw.h"

namespace QZSTD {

AutoCriticalSection::AutoCriticalSection(CriticalSection* pCS) {
    if (pCS == nullptr) {
        QZSTD_FatalTrap();
    }
    // The guard takes its own reference before entering, so the lock outlives a caller that lets
    // go early.
    pCS->AddRef();
    m_pCS.Attach(pCS);
    m_pCS->Enter();
}

// The body runs before m_pCS is destroyed, so the lock is left while the guard still holds its
// reference.
AutoCriticalSection::~AutoCriticalSection() { m_pCS->Leave(); }

}  // namespace QZSTD

bool QZSTD_CreateCriticalSection(QZSTD::CriticalSection** ppCritSec) {
    QZSTD_CheckOutParam(ppCritSec, "ppCritSec");
    *ppCritSec = new QZSTD::RcClassImpl<QZSTD::CriticalSectionImpl, 1>();
    return true;
}
