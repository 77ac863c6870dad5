// The framework's in-process lock: a reference-counted, re-entrant critical
// section behind QZSTD::CriticalSection, made by QZSTD_CreateCriticalSection
// and normally held through QZSTD::AutoCriticalSection.  Enter blocks without
// a time limit; the lock is not shared with other processes.
#pragma once

#include <windows.h>

#include "std/base/autoptr.h"
#include "std/base/qzbase.h"

namespace QZSTD {

class CriticalSection : public QZBase {
public:
    virtual void Enter() = 0;
    virtual void Leave() = 0;

protected:
    virtual ~CriticalSection() = default;
};

// Holds one Win32 critical section (re-entrant for the owning thread).
class CcLockCnt {
protected:
    CcLockCnt() noexcept { InitializeCriticalSection(&m_cs); }
    ~CcLockCnt() { DeleteCriticalSection(&m_cs); }
    CcLockCnt(const CcLockCnt&) = delete;
    CcLockCnt& operator=(const CcLockCnt&) = delete;

    CRITICAL_SECTION m_cs;
};

class CriticalSectionImpl : public CriticalSection, protected CcLockCnt {
public:
    void Enter() override { EnterCriticalSection(&m_cs); }
    void Leave() override { LeaveCriticalSection(&m_cs); }
};

// Scoped guard: takes a reference to the lock and enters it; leaves and
// releases on destruction.  The reference keeps the lock alive while it is
// held, even when its owner drops it meanwhile.  A null lock is a
// programming error and a fatal stop.
class AutoCriticalSection {
public:
    explicit AutoCriticalSection(CriticalSection* pCS);
    ~AutoCriticalSection();
    AutoCriticalSection(const AutoCriticalSection&) = delete;
    AutoCriticalSection& operator=(const AutoCriticalSection&) = delete;

private:
    CAutoPtr<CriticalSection> m_pCS;
};

}  // namespace QZSTD

// A new lock with one reference for the caller into *ppCritSec, which must be
// non-null and null on entry (else QZSTD 1187 "ppCritSec").  Allocation
// failure is std::bad_alloc.  Returns true.
bool QZSTD_CreateCriticalSection(QZSTD::CriticalSection** ppCritSec);
