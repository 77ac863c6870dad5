// Objects that WaitForSingleObject can wait on, and the timed-wait helpers
// they share.  Any area of the layer can add a waitable kind (a process, a
// change notification, ...) by deriving from Waitable and registering the
// object with RegisterHandle.
//
// Every timed wait of the layer measures its deadline on CLOCK_MONOTONIC
// through g_sys.clock_gettime and waits through g_sys.cond_timedwait (or
// g_sys.nanosleep), so a test can count the requested delays instead of
// waiting them out.
#pragma once

#include <pthread.h>
#include <time.h>

#include "platform/handle.h"
#include "win/base.h"

namespace QZPLAT {

class Waitable : public HandleObject {
public:
    // Waits until the object is signalled or dwMilliseconds have passed
    // (INFINITE: no limit; 0: test only).  Returns WAIT_OBJECT_0,
    // WAIT_TIMEOUT, WAIT_ABANDONED, or WAIT_FAILED with the last error set.
    virtual DWORD Wait(DWORD dwMilliseconds) = 0;
};

// Holds a pthread mutex for a scope.
class ScopedPthreadLock {
public:
    explicit ScopedPthreadLock(pthread_mutex_t* pMutex) : m_pMutex(pMutex) {
        pthread_mutex_lock(m_pMutex);
    }
    ~ScopedPthreadLock() { pthread_mutex_unlock(m_pMutex); }
    ScopedPthreadLock(const ScopedPthreadLock&) = delete;
    ScopedPthreadLock& operator=(const ScopedPthreadLock&) = delete;

private:
    pthread_mutex_t* m_pMutex;
};

// The CLOCK_MONOTONIC time dwMilliseconds from now (INFINITE is not
// special here: callers test it first).
struct timespec MonotonicDeadline(DWORD dwMilliseconds);

// Initialises a condition variable that measures time-outs on
// CLOCK_MONOTONIC.
void InitMonotonicCond(pthread_cond_t* pCond);

// One wait on pCond with pMutex held: without a deadline when pDeadline is
// null, else until *pDeadline (through g_sys.cond_timedwait).  Returns
// false when the deadline has passed.  Wakes may be spurious: callers loop
// on their own condition.
bool CondWaitUntil(pthread_cond_t* pCond, pthread_mutex_t* pMutex,
                   const struct timespec* pDeadline);

// The end of a wait of dwMilliseconds, fixed when the wait starts: none for
// INFINITE; for 0 the wait only tests (its deadline is now).
class WaitLimit {
public:
    explicit WaitLimit(DWORD dwMilliseconds)
        : m_bInfinite(dwMilliseconds == INFINITE), m_bTestOnly(dwMilliseconds == 0) {
        if (!m_bInfinite) m_deadline = MonotonicDeadline(dwMilliseconds);
    }
    bool TestOnly() const { return m_bTestOnly; }
    // Null for INFINITE.
    const struct timespec* Deadline() const { return m_bInfinite ? nullptr : &m_deadline; }

private:
    bool m_bInfinite;
    bool m_bTestOnly;
    struct timespec m_deadline = {0, 0};
};

// With pMutex held, waits on pCond until ready() holds or the limit has
// passed; returns ready() at the end.
template <class Ready>
bool CondWaitReady(pthread_cond_t* pCond, pthread_mutex_t* pMutex, const WaitLimit& limit,
                   Ready ready) {
    while (!ready()) {
        if (limit.TestOnly() || !CondWaitUntil(pCond, pMutex, limit.Deadline())) return ready();
    }
    return true;
}

// A descriptor (eventfd) that poll() reports readable while the event is
// signalled, created on first request and owned by the event.  For an
// auto-reset event it only tells that a wait may succeed: take the event
// with WaitForSingleObject(h, 0).  -1 with the last error set on failure
// (6 when hEvent is not an event).
int EventPollFd(HANDLE hEvent);

}  // namespace QZPLAT
