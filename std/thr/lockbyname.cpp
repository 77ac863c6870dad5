// The registries of locks by name.
#include "std/thr/lockbyname.h"

namespace QZSTD {
namespace {

// Process-wide holders, in holder order.  Each releases its registry at
// process exit if the framework's shut-down has not.
CAutoPtr<SemaphoresByName> g_pSemaphoresByName;
CAutoPtr<CritSecsByName> g_pCritSecsByName;
CAutoPtr<ReadWriteLocksByName> g_pReadWriteLocksByName;
CAutoPtr<ReentProtectsByName> g_pReentProtectsByName;

}  // namespace

SemaphoresByName* GetSemaphoresByName() noexcept { return g_pSemaphoresByName.Get(); }
CritSecsByName* GetCritSecsByName() noexcept { return g_pCritSecsByName.Get(); }
ReadWriteLocksByName* GetReadWriteLocksByName() noexcept { return g_pReadWriteLocksByName.Get(); }
ReentProtectsByName* GetReentProtectsByName() noexcept { return g_pReentProtectsByName.Get(); }

}  // namespace QZSTD

void QZSTD_InitializeLocksByName() {
    using namespace QZSTD;
    QZSTD_DeinitializeLocksByName();
    g_pSemaphoresByName.Attach(new SemaphoresByName());
    g_pCritSecsByName.Attach(new CritSecsByName());
    g_pReadWriteLocksByName.Attach(new ReadWriteLocksByName());
    g_pReentProtectsByName.Attach(new ReentProtectsByName());
}

void QZSTD_DeinitializeLocksByName() {
    using namespace QZSTD;
    g_pSemaphoresByName.Reset();
    g_pCritSecsByName.Reset();
    g_pReadWriteLocksByName.Reset();
    g_pReentProtectsByName.Reset();
}
