// The object lock.
#include "std/base/objlock.h"

#include <windows.h>

#include "std/base/fatal.h"
#include "std/base/init.h"

namespace QZSTD {

// Constant initialisation makes these null before any dynamic initialiser runs, so early code can
// test them.
constinit CPointer<ObjectLock> g_pDataRootObjectLock;
constinit CPointer<ObjectLock> g_pBusyHandlerObjectLock;
constinit ObjectLock* g_pReporterObjectLock = nullptr;

// Attach takes over a reference without adding one, so a shared section gets its AddRef first.
// Null gives the lock a section of its own.
ObjectLock::ObjectLock(CriticalSection* pCS) {
    if (pCS != nullptr) {
        pCS->AddRef();
        m_pCS.Attach(pCS);
    } else {
        MakeCriticalSectionPtr(m_pCS);
    }
}

ObjectLock::~ObjectLock() = default;

// The flag is tested and the user counted under one lock, so no user can slip in after Disallow
// returns.
void ObjectLock::Enter(UsageGuard& guard, ObjectLock* pGate) {
    guard.m_pGate = pGate;
    guard.m_bEntered = false;
    if (pGate == nullptr) {
        return;
    }
    AutoCriticalSection lock(pGate->m_pCS);
    if (pGate->m_bAllowed) {
        ++pGate->m_nUsers;
        guard.m_bEntered = true;
    }
}

void ObjectLock::Leave(UsageGuard& guard) {
    if (!guard.m_bEntered) {
        return;
    }
    AutoCriticalSection lock(guard.m_pGate->m_pCS);
    --guard.m_pGate->m_nUsers;
    // Makes a second Leave on the same guard do nothing.
    guard.m_bEntered = false;
}

// Bars new users only; those inside stay counted until they leave, hence WaitUnused afterwards.
bool ObjectLock::Disallow() {
    AutoCriticalSection lock(m_pCS);
    const bool bWasAllowed = m_bAllowed;
    m_bAllowed = false;
    return bWasAllowed;
}

void ObjectLock::Allow() {
    AutoCriticalSection lock(m_pCS);
    m_bAllowed = true;
}

int32_t ObjectLock::GetUserCount() {
    AutoCriticalSection lock(m_pCS);
    return m_nUsers;
}

// Polls without holding the lock, so users can leave. A round lasts about 100 ms, or 10 ms once
// the shutdown event is signalled.
void ObjectLock::WaitUnused() {
    while (GetUserCount() != 0) {
        Sleep(10);
        if (WaitForSingleObject(QZSTD_GetShutdownEvent(), 90) == WAIT_FAILED) {
            QZSTD_FatalTrap();
        }
    }
}

}  // namespace QZSTD
