// Critical sections, events, the timed-wait helpers of every waitable object
// and WaitForSingleObject.
//
// An event is a mutex, a CLOCK_MONOTONIC condition variable and a flag.
// When asked for, it also keeps an eventfd that holds a count of 1 exactly
// while the flag is set; the flag is the truth, the descriptor follows it
// under the event's mutex.
#include "win/sync.h"

#include <errno.h>
#include <stdint.h>
#include <sys/eventfd.h>

#include <memory>

#include "platform/syscalls.h"
#include "platform/waitable.h"

extern "C" {

void InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    // The owner may enter again without blocking and must leave once per enter; a default mutex
    // could deadlock on the second enter.
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&lpCriticalSection->m_mutex, &attr);
    pthread_mutexattr_destroy(&attr);
}

void EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    pthread_mutex_lock(&lpCriticalSection->m_mutex);
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    return pthread_mutex_trylock(&lpCriticalSection->m_mutex) == 0 ? TRUE : FALSE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    pthread_mutex_unlock(&lpCriticalSection->m_mutex);
}

void DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    pthread_mutex_destroy(&lpCriticalSection->m_mutex);
}

}  // extern "C"

namespace QZPLAT {

struct timespec MonotonicDeadline(DWORD dwMilliseconds) {
    struct timespec now = {0, 0};
    g_sys.clock_gettime(CLOCK_MONOTONIC, &now);
    now.tv_sec += static_cast<time_t>(dwMilliseconds / 1000);
    // The remainder is at most 999 ms, so the sum stays below two seconds and one carry is enough.
    // At 100 s and 800000000 ns, 250 ms gives 1050000000 ns, which becomes 101 s and 50000000 ns.
    now.tv_nsec += static_cast<long>(dwMilliseconds % 1000) * 1000000L;
    if (now.tv_nsec >= 1000000000L) {
        now.tv_sec += 1;
        now.tv_nsec -= 1000000000L;
    }
    return now;
}

void InitMonotonicCond(pthread_cond_t* pCond) {
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    // The clock must be the one MonotonicDeadline reads. A condition variable defaults to
    // CLOCK_REALTIME, against which these absolute deadlines would be meaningless.
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(pCond, &attr);
    pthread_condattr_destroy(&attr);
}

// False means the deadline passed; true may also be a spurious wake-up, so the caller must test
// its condition again. A null deadline waits without limit. The caller holds the mutex, which is
// released during the sleep and held again on return.
bool CondWaitUntil(pthread_cond_t* pCond, pthread_mutex_t* pMutex,
                   const struct timespec* pDeadline) {
    if (pDeadline == nullptr) {
        pthread_cond_wait(pCond, pMutex);
        return true;
    }
    return g_sys.cond_timedwait(pCond, pMutex, pDeadline) != ETIMEDOUT;
}

namespace {

class Event : public Waitable {
public:
    Event(bool bManualReset, bool bSignalled)
        : m_bManualReset(bManualReset), m_bSignalled(bSignalled) {
        InitMonotonicCond(&m_cond);
    }
    ~Event() override {
        // The descriptor belongs to the event and goes with it, so a caller of EventPollFd must
        // not close it.
        if (m_pollFd >= 0) g_sys.close(m_pollFd);
        pthread_cond_destroy(&m_cond);
        pthread_mutex_destroy(&m_mutex);
    }

    void Set() {
        ScopedPthreadLock guard(&m_mutex);
        // Only a change of the flag reaches the descriptor; a second Set would otherwise add to
        // the count and make it 2.
        if (!m_bSignalled) {
            m_bSignalled = true;
            FollowFlag();
        }
        // A manual-reset flag stays set, so all waiters can pass. With auto-reset the first waiter
        // through clears the flag, so waking one is enough.
        if (m_bManualReset)
            pthread_cond_broadcast(&m_cond);
        else
            pthread_cond_signal(&m_cond);
    }

    void Reset() {
        ScopedPthreadLock guard(&m_mutex);
        if (m_bSignalled) {
            m_bSignalled = false;
            FollowFlag();
        }
    }

    DWORD Wait(DWORD dwMilliseconds) override {
        WaitLimit limit(dwMilliseconds);
        ScopedPthreadLock guard(&m_mutex);
        if (!CondWaitReady(&m_cond, &m_mutex, limit, [this] { return m_bSignalled; }))
            return WAIT_TIMEOUT;
        // The flag is cleared under the same hold of the mutex that saw it set, so two waiters
        // cannot both take one Set.
        if (!m_bManualReset) {
            m_bSignalled = false;
            FollowFlag();
        }
        return WAIT_OBJECT_0;
    }

    int PollFd() {
        ScopedPthreadLock guard(&m_mutex);
        // The eventfd is made on first request and starts from the current flag; the mutex keeps a
        // Set or Reset from slipping in between. After a failure m_pollFd stays -1, so a later
        // call tries again.
        if (m_pollFd < 0) {
            int fd = g_sys.eventfd(m_bSignalled ? 1 : 0, EFD_CLOEXEC | EFD_NONBLOCK);
            if (fd < 0) {
                SetLastErrorFromErrno(errno);
                return -1;
            }
            m_pollFd = fd;
        }
        return m_pollFd;
    }

private:
    // Brings the eventfd's count in line with the flag (caller holds the
    // mutex).  The count only ever moves between 0 and 1.
    void FollowFlag() {
        if (m_pollFd < 0) return;
        uint64_t value = 1;
        if (m_bSignalled) {
            g_sys.write(m_pollFd, &value, sizeof value);
        } else {
            // Reading an eventfd without EFD_SEMAPHORE takes the whole count and leaves 0, so the
            // descriptor stops being readable.
            g_sys.read(m_pollFd, &value, sizeof value);
        }
    }

    const bool m_bManualReset;
    bool m_bSignalled;
    int m_pollFd = -1;
    pthread_mutex_t m_mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t m_cond;
};

std::shared_ptr<Event> LookupEvent(HANDLE h) {
    std::shared_ptr<Event> pEvent = LookupHandle<Event>(h);
    if (!pEvent) SetLastError(ERROR_INVALID_HANDLE);
    return pEvent;
}

}  // namespace

// Gives -1 with the last error set both for a handle that is not an event and for a failed eventfd
// call.
int EventPollFd(HANDLE hEvent) {
    std::shared_ptr<Event> pEvent = LookupEvent(hEvent);
    return pEvent ? pEvent->PollFd() : -1;
}

}  // namespace QZPLAT

extern "C" {

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset, BOOL bInitialState,
                    LPCWSTR lpName) {
    if (lpName != nullptr) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    return QZPLAT::RegisterHandle(
        std::make_shared<QZPLAT::Event>(bManualReset != FALSE, bInitialState != FALSE));
}

BOOL SetEvent(HANDLE hEvent) {
    std::shared_ptr<QZPLAT::Event> pEvent = QZPLAT::LookupEvent(hEvent);
    if (!pEvent) return FALSE;
    pEvent->Set();
    return TRUE;
}

BOOL ResetEvent(HANDLE hEvent) {
    std::shared_ptr<QZPLAT::Event> pEvent = QZPLAT::LookupEvent(hEvent);
    if (!pEvent) return FALSE;
    pEvent->Reset();
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
    // Looking up the base type lets the object's own Wait run. The shared_ptr held here keeps the
    // object alive through the wait, even if another thread closes the handle meanwhile.
    std::shared_ptr<QZPLAT::Waitable> pObject = QZPLAT::LookupHandle<QZPLAT::Waitable>(hHandle);
    if (!pObject) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    return pObject->Wait(dwMilliseconds);
}

}  // extern "C"
