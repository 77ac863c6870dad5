// The initialisation lock and the two global critical sections behind it,
// the counted pattern every module initialiser follows (QZSTD::CountedInit),
// and the process-wide shutdown flag and event.  The framework's own counted
// start-up (QZSTD_Initialize) is in std/startup/startup.h.
//
// Lock order: the initialisation lock, then the global critical section,
// then the second global critical section.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

#include "std/base/autoptr.h"
#include "std/thr/critsec.h"

// Hand out the initialisation lock, the global critical section and the
// second global critical section with a reference added.  ppCS must be
// non-null and point to null (else QZSTD 1187 "ppCS").  The locks exist for
// the whole process.
void QZSTD_GetInitCS(QZSTD::CriticalSection** ppCS);
void QZSTD_GetGlobalCS(QZSTD::CriticalSection** ppCS);
void QZSTD_GetGlobalCS2(QZSTD::CriticalSection** ppCS);

// A new critical section into pCS (which must be empty, else QZSTD 1187
// "ppCritSec").
void MakeCriticalSectionPtr(QZSTD::CAutoPtr<QZSTD::CriticalSection>& pCS);

// The shutdown flag and event: one-way process shutdown.  Raising sets the
// flag and signals the manual-reset event, which every retry loop and wait of
// the framework watches; both stay raised until the next first-time
// QZSTD_Initialize clears them.  Any thread, at any time.
void QZSTD_SetShutdownFlag() noexcept;
bool QZSTD_GetShutdownFlag() noexcept;
// Lowers the flag and resets the event: the framework's first-time start-up
// only.  Failure to reset the event is a fatal stop.
void QZSTD_ClearShutdownFlag() noexcept;
// The unnamed manual-reset shutdown event, created on first use; it exists
// for the whole process.  Failure to create it is a fatal stop.
HANDLE QZSTD_GetShutdownEvent() noexcept;

namespace QZSTD {

// The use count of one counted module initialiser.  Constant-initialised,
// so it is usable from any static initialiser.
//
//     static QZSTD::CountedInit g_init;
//     void QZFOO_Initialize() { g_init.Initialize([] { ...first-time work... }); }
//     void QZFOO_Deinitialize() { g_init.Deinitialize([] { ...undo... }); }
class CountedInit {
public:
    constexpr CountedInit() noexcept = default;
    CountedInit(const CountedInit&) = delete;
    CountedInit& operator=(const CountedInit&) = delete;

    // Under the initialisation lock: counts the call; the call that raises
    // the count from 0 runs fnWork.  When fnWork throws, the count is rolled
    // back and the exception goes on to the caller.  True when this call did
    // the work.
    template <class F>
    bool Initialize(F&& fnWork);
    // Under the initialisation lock: a call at count 0 or below does
    // nothing; otherwise counts down, and the call that reaches 0 runs
    // fnUndo (its exceptions go to the caller).  True when this call did the
    // undo.
    template <class F>
    bool Deinitialize(F&& fnUndo);

    // Readable without the lock.
    int32_t GetCount() const noexcept { return m_nCount.load(std::memory_order_acquire); }

private:
    std::atomic<int32_t> m_nCount{0};
};

// Holds the initialisation lock for a scope.
class InitLockGuard {
public:
    InitLockGuard();
    InitLockGuard(const InitLockGuard&) = delete;
    InitLockGuard& operator=(const InitLockGuard&) = delete;

private:
    AutoCriticalSection m_guard;
};

// Holds the global critical section for a scope.
class GlobalLockGuard {
public:
    GlobalLockGuard();
    GlobalLockGuard(const GlobalLockGuard&) = delete;
    GlobalLockGuard& operator=(const GlobalLockGuard&) = delete;

private:
    AutoCriticalSection m_guard;
};

template <class F>
bool CountedInit::Initialize(F&& fnWork) {
    InitLockGuard guard;
    if (m_nCount.fetch_add(1, std::memory_order_acq_rel) != 0) {
        return false;
    }
    try {
        fnWork();
    } catch (...) {
        m_nCount.fetch_sub(1, std::memory_order_acq_rel);
        throw;
    }
    return true;
}

template <class F>
bool CountedInit::Deinitialize(F&& fnUndo) {
    InitLockGuard guard;
    if (m_nCount.load(std::memory_order_acquire) <= 0) {
        return false;
    }
    if (m_nCount.fetch_sub(1, std::memory_order_acq_rel) != 1) {
        return false;
    }
    fnUndo();
    return true;
}

}  // namespace QZSTD
