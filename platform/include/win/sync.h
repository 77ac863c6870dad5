// Windows synchronisation of the platform layer: critical sections, the
// Interlocked family, events, named mutexes and the one wait call.
//
// A CRITICAL_SECTION is a recursive pthread mutex.  It can be constant
// initialised with QZPLAT_CRITICAL_SECTION_INIT (so a lock is usable from any
// static initialiser, whatever the order of initialisation across files), or
// initialised at run time with InitializeCriticalSection as on Windows.
//
// Events are process-local (a name is refused); named mutexes are shared by
// every process of one user, except names that carry the calling process's
// id, which stay inside the process.
#pragma once

#include <pthread.h>

#include "win/base.h"

typedef struct _RTL_CRITICAL_SECTION {
    pthread_mutex_t m_mutex;
} CRITICAL_SECTION, *PCRITICAL_SECTION, *LPCRITICAL_SECTION;

// Constant initialiser of a ready-to-use CRITICAL_SECTION:
//   constinit CRITICAL_SECTION g_cs = QZPLAT_CRITICAL_SECTION_INIT;
#define QZPLAT_CRITICAL_SECTION_INIT \
    { PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP }


namespace QZPLAT {
// The Windows compare-exchange: the previous value, stored only when it
// equals the comparand.
template <class T>
inline T CompareExchangeValue(T volatile* pDestination, T exchange, T comparand) {
    __atomic_compare_exchange_n(pDestination, &comparand, exchange, false, __ATOMIC_SEQ_CST,
                                __ATOMIC_SEQ_CST);
    return comparand;
}
}  // namespace QZPLAT

extern "C" {

// Critical sections.  Recursive for the owning thread; leaving a section the
// thread does not hold, or deleting one that is held, is a programming error
// as on Windows.
void InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
void EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
// TRUE when the section was entered (also recursively), FALSE when another
// thread holds it.
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
void LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
void DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection);

// Events.  lpName must be null (named events are not provided: null result,
// last error 50).  Manual-reset events stay signalled until ResetEvent and
// release every waiter; auto-reset events release one waiter and reset.
HANDLE CreateEventW(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset, BOOL bInitialState,
                    LPCWSTR lpName);
BOOL SetEvent(HANDLE hEvent);
BOOL ResetEvent(HANDLE hEvent);

// Mutexes.  Unnamed mutexes are process-local.  A named mutex ("Local\"
// prefix optional) is shared by every process of the user; the result has
// last error 183 when the mutex already existed (initial ownership is then
// not granted) and 0 when this call created it.  Null with the last error
// set on failure.
HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner, LPCWSTR lpName);
// FALSE with last error 288 when the calling thread does not own the mutex.
BOOL ReleaseMutex(HANDLE hMutex);

// Waits for an event, a mutex, a thread or any other waitable object of the
// layer.  WAIT_OBJECT_0, WAIT_TIMEOUT (258) or WAIT_FAILED (last error 6 for
// a handle that cannot be waited on).  dwMilliseconds may be INFINITE.
DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);

// Interlocked operations: full barriers, return values as on Windows
// (Increment/Decrement the new value, Exchange/ExchangeAdd/CompareExchange
// the previous one).
inline LONG InterlockedIncrement(LONG volatile* Addend) {
    return __atomic_add_fetch(Addend, 1, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedDecrement(LONG volatile* Addend) {
    return __atomic_sub_fetch(Addend, 1, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedExchange(LONG volatile* Target, LONG Value) {
    return __atomic_exchange_n(Target, Value, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedExchangeAdd(LONG volatile* Addend, LONG Value) {
    return __atomic_fetch_add(Addend, Value, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedCompareExchange(LONG volatile* Destination, LONG Exchange, LONG Comparand) {
    return QZPLAT::CompareExchangeValue(Destination, Exchange, Comparand);
}
inline LONG64 InterlockedIncrement64(LONG64 volatile* Addend) {
    return __atomic_add_fetch(Addend, 1, __ATOMIC_SEQ_CST);
}
inline LONG64 InterlockedDecrement64(LONG64 volatile* Addend) {
    return __atomic_sub_fetch(Addend, 1, __ATOMIC_SEQ_CST);
}
inline LONG64 InterlockedExchange64(LONG64 volatile* Target, LONG64 Value) {
    return __atomic_exchange_n(Target, Value, __ATOMIC_SEQ_CST);
}
inline LONG64 InterlockedExchangeAdd64(LONG64 volatile* Addend, LONG64 Value) {
    return __atomic_fetch_add(Addend, Value, __ATOMIC_SEQ_CST);
}
inline LONG64 InterlockedCompareExchange64(LONG64 volatile* Destination, LONG64 Exchange,
                                           LONG64 Comparand) {
    return QZPLAT::CompareExchangeValue(Destination, Exchange, Comparand);
}
inline PVOID InterlockedExchangePointer(PVOID volatile* Target, PVOID Value) {
    return __atomic_exchange_n(Target, Value, __ATOMIC_SEQ_CST);
}
inline PVOID InterlockedCompareExchangePointer(PVOID volatile* Destination, PVOID Exchange,
                                               PVOID Comparand) {
    return QZPLAT::CompareExchangeValue(Destination, Exchange, Comparand);
}

}  // extern "C"
