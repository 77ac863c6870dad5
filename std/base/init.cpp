// The initialisation lock, the two global critical sections, the counted
// initialiser every module uses, and the process-wide shutdown flag and
// event.  The framework's start-up table itself is in std/startup/.
#include "std/base/init.h"

#include "std/base/fatal.h"
#include "std/err/throw.h"
#include "std/trc/trace.h"

namespace QZSTD {
namespace {

// A lock that lives as long as the process: threads may still take it while
// exit-time destructors run, so it is never destroyed.
CriticalSection* NewProcessLock() noexcept {
    try {
        CriticalSection* pCS = nullptr;
        QZSTD_CreateCriticalSection(&pCS);
        return pCS;
    } catch (...) {
        QZSTD_FatalTrap();
    }
}

CriticalSection* InitCS() noexcept {
    static CriticalSection* const s_pCS = NewProcessLock();
    return s_pCS;
}

CriticalSection* GlobalCS() noexcept {
    static CriticalSection* const s_pCS = NewProcessLock();
    return s_pCS;
}

CriticalSection* GlobalCS2() noexcept {
    static CriticalSection* const s_pCS = NewProcessLock();
    return s_pCS;
}

void HandOut(CriticalSection* pCS, CriticalSection** ppCS) {
    QZSTD_CheckOutParam(ppCS, "ppCS");
    pCS->AddRef();
    *ppCS = pCS;
}

constinit std::atomic<uint8_t> g_bShutdownFlag{0};

}  // namespace

InitLockGuard::InitLockGuard() : m_guard(InitCS()) {}
GlobalLockGuard::GlobalLockGuard() : m_guard(GlobalCS()) {}

}  // namespace QZSTD

void QZSTD_GetInitCS(QZSTD::CriticalSection** ppCS) { QZSTD::HandOut(QZSTD::InitCS(), ppCS); }
void QZSTD_GetGlobalCS(QZSTD::CriticalSection** ppCS) { QZSTD::HandOut(QZSTD::GlobalCS(), ppCS); }
void QZSTD_GetGlobalCS2(QZSTD::CriticalSection** ppCS) { QZSTD::HandOut(QZSTD::GlobalCS2(), ppCS); }

void MakeCriticalSectionPtr(QZSTD::CAutoPtr<QZSTD::CriticalSection>& pCS) {
    QZSTD_CreateCriticalSection(pCS.Out());
}

void QZSTD_SetShutdownFlag() noexcept {
    QZSTD::g_bShutdownFlag.exchange(1);
    QZSTDTRC::Trace(QZSTDTRC::c_nLevelSummary, L"QZSTD", L"%hs called! Shutting down!",
                    "QZSTD_SetShutdownFlag");
    if (!SetEvent(QZSTD_GetShutdownEvent())) {
        QZSTD_FatalTrap();
    }
}

void QZSTD_ClearShutdownFlag() noexcept {
    QZSTD::g_bShutdownFlag.exchange(0);
    if (!ResetEvent(QZSTD_GetShutdownEvent())) {
        QZSTD_FatalTrap();
    }
}

bool QZSTD_GetShutdownFlag() noexcept { return QZSTD::g_bShutdownFlag.load() != 0; }

HANDLE QZSTD_GetShutdownEvent() noexcept {
    static const HANDLE s_hEvent = [] {
        const HANDLE hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (hEvent == nullptr) {
            QZSTD_FatalTrap();
        }
        return hEvent;
    }();
    return s_hEvent;
}
