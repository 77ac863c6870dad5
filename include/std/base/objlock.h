// QZSTD::ObjectLock: the usage gate of a process-wide object that is read
// often and replaced rarely (the global reporter, the busy callback, the
// default data root).
//
// Readers enter the gate, use the object without holding any lock, and
// leave; they never block: a disallowed gate refuses them and they go on
// without the object.  A writer disallows, waits until the readers inside
// have left, swaps the object and allows again.  A writer must not be inside
// the gate it waits on.  Writers are serialised by their callers.
#pragma once

#include <cstdint>

#include "std/base/autoptr.h"
#include "std/thr/critsec.h"

namespace QZSTD {

class ObjectLock {
public:
    // A reader's scoped entry.  Test IsEntered() and use the guarded object
    // only when it is set; the destructor leaves.
    class UsageGuard {
    public:
        UsageGuard() noexcept = default;
        explicit UsageGuard(ObjectLock* pGate) { ObjectLock::Enter(*this, pGate); }
        ~UsageGuard() { ObjectLock::Leave(*this); }
        UsageGuard(const UsageGuard&) = delete;
        UsageGuard& operator=(const UsageGuard&) = delete;

        bool IsEntered() const noexcept { return m_bEntered; }

    private:
        friend class ObjectLock;
        ObjectLock* m_pGate = nullptr;
        bool m_bEntered = false;
    };

    // Users 0, disallowed.  The gate's lock is pCS with a reference added,
    // or a new one when pCS is null.
    explicit ObjectLock(CriticalSection* pCS = nullptr);
    ~ObjectLock();
    ObjectLock(const ObjectLock&) = delete;
    ObjectLock& operator=(const ObjectLock&) = delete;

    // Remembers the gate in the guard; when the gate is allowed, counts the
    // reader in and sets the guard's entered flag, otherwise clears it.  A
    // null gate refuses.
    static void Enter(UsageGuard& guard, ObjectLock* pGate);
    // When the guard entered: counts the reader out and clears the flag.
    static void Leave(UsageGuard& guard);

    // Refuses new readers; returns whether the gate was allowed.
    bool Disallow();
    void Allow();
    // Returns once no reader is inside: looks, then sleeps 10 ms and waits
    // up to 90 ms on the shutdown event between looks.  A failed wait is a
    // fatal stop.
    void WaitUnused();

    int32_t GetUserCount();

private:
    int32_t m_nUsers = 0;
    CAutoPtr<CriticalSection> m_pCS;
    bool m_bAllowed = false;
};

// The framework's three gates, created and allowed by the first
// QZSTD_Initialize and deleted by the last QZSTD_Deinitialize.
extern CPointer<ObjectLock> g_pDataRootObjectLock;
extern CPointer<ObjectLock> g_pBusyHandlerObjectLock;
extern ObjectLock* g_pReporterObjectLock;

}  // namespace QZSTD
