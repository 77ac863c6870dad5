// The global reporter slot.
#include "std/rpt/reporter.h"

#include <atomic>

#include "std/base/objlock.h"
#include "std/err/error.h"

namespace {

// Written only while the gate is closed and unused (or, at start-up and
// shut-down, while no report can run); read inside the gate.
constinit std::atomic<QZSTD::Reporter*> g_pGlobalReporter{nullptr};

}  // namespace

// Once this returns after a swap, no report is still running in the old reporter, so its owner may
// delete it. Without a gate the call is ignored.
void QZSTD_SetGlobalReporter(QZSTD::Reporter* pReporter) noexcept {
    QZSTD::CAutoPtr<QZERR::Error> pError = QZERR_CatchErrors([&] {
        QZSTD::ObjectLock* pGate = QZSTD::g_pReporterObjectLock;
        if (pGate == nullptr) {
            return;
        }
        // Closing comes before waiting, so that no new report can enter while the running ones
        // drain.
        pGate->Disallow();
        pGate->WaitUnused();
        g_pGlobalReporter.store(pReporter, std::memory_order_release);
        pGate->Allow();
    });
    if (pError) {
        QZERR_TraceCaughtError(QZSTDTRC::c_nLevelFull, pError, L"QZSTD");
        QZERR_TraceCaughtError(QZSTDTRC::c_nLevelSummary, pError, L"QZSTD");
    }
}

// False means that no reporter finished the event: the gate was missing or closed, the slot was
// empty, or the reporter threw.
bool QZSTD_Report(const wchar_t* szwText, int32_t nEventId, const wchar_t* szwModule,
                  const char* szFile, int32_t nLine, int32_t nSeverity) noexcept {
    bool bReported = false;
    QZSTD::CAutoPtr<QZERR::Error> pError = QZERR_CatchErrors([&] {
        // Holds the gate until the lambda ends, also by an exception, so a swap cannot complete
        // during the call below.
        QZSTD::ObjectLock::UsageGuard guard(QZSTD::g_pReporterObjectLock);
        if (!guard.IsEntered()) {
            return;
        }
        QZSTD::Reporter* pReporter = g_pGlobalReporter.load(std::memory_order_acquire);
        if (pReporter != nullptr) {
            pReporter->Report(szwText, nEventId, szwModule, szFile, nLine, nSeverity);
            bReported = true;
        }
    });
    if (pError) {
        QZERR_TraceCaughtError(QZSTDTRC::c_nLevelFull, pError, L"QZSTD");
        QZERR_TraceCaughtError(QZSTDTRC::c_nLevelSummary, pError, L"QZSTD");
        return false;
    }
    return bReported;
}

// Does not enter the gate, so nothing here keeps the returned reporter alive.
QZSTD::Reporter* QZSTD_GetGlobalReporter() noexcept {
    return g_pGlobalReporter.load(std::memory_order_acquire);
}

// Bypasses the gate and waits for nobody.
void QZSTD_ResetGlobalReporterSlot() noexcept {
    g_pGlobalReporter.store(nullptr, std::memory_order_release);
}
