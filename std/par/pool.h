// Object pools of the params module: every value and container handed out is
// a PooledQZBaseImpl<T, ValuesPool<T>>, whose last Release routes the object
// through the pool of its class.
//
// The pools keep no spare objects (the pool-size base is 0, so every capacity
// is 0): taking an object constructs a new one and handing it back destroys
// it.  What the pools add is the rule for objects that outlive their pool:
// each class has one process-wide pool pointer, set while the values factory
// exists; a last release that finds it null leaves the object alone (its
// memory stays until the process ends).  While the pool exists, a release
// deletes the object without reading the pool itself, so a release racing the
// factory's destruction touches no freed pool.
//
// Destruction never recurses: an object whose last reference goes while
// another pooled object is being destroyed on the same thread waits in a
// thread-local list that the outermost destruction drains.  So releasing the
// root of a deep tree takes constant stack.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

#include "std/base/autoptr.h"
#include "std/err/error.h"
#include "std/thr/critsec.h"

namespace QZSTD_POOL2 {

// Runs pfnDestroy(pObject) now, or, when this thread is already destroying a
// pooled object, after that destruction (and those it causes) are done.
void DestroyPooledObject(void* pObject, void (*pfnDestroy)(void*)) noexcept;

// Pooled objects constructed and not yet destroyed, process-wide (a test
// hook; objects left alone after their pool went stay counted).
int64_t GetLiveObjectCount() noexcept;

namespace detail {
extern std::atomic<int64_t> g_nLiveObjects;
}

template <class T>
class ValuesPool;

// The process-wide pool of T, or null.
template <class T>
inline constinit std::atomic<ValuesPool<T>*> g_pPoolOf{nullptr};

// The pooled wrapper: T's fields, then the reference count (1 when made).
template <class T, class TPool>
class PooledQZBaseImpl final : public T {
public:
    template <class... A>
    explicit PooledQZBaseImpl(A&&... args) : T(std::forward<A>(args)...) {
        detail::g_nLiveObjects.fetch_add(1, std::memory_order_relaxed);
    }
    ~PooledQZBaseImpl() override { detail::g_nLiveObjects.fetch_sub(1, std::memory_order_relaxed); }

    int32_t AddRef() override { return m_nRef.fetch_add(1, std::memory_order_relaxed) + 1; }
    int32_t Release() override {
        const int32_t nRef = m_nRef.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (nRef == 0 && g_pPoolOf<T>.load(std::memory_order_acquire) != nullptr) {
            TPool::Recycle(this);
        }
        return nRef;
    }

private:
    std::atomic<int32_t> m_nRef{1};
};

// The pool of one class.  The values factory derives from the twelve pools,
// installs them when it is built and they uninstall themselves when it goes.
template <class T>
class ValuesPool {
public:
    using Pooled = PooledQZBaseImpl<T, ValuesPool<T>>;

    ValuesPool() = default;
    ValuesPool(const ValuesPool&) = delete;
    ValuesPool& operator=(const ValuesPool&) = delete;

    // Ceases to be its class's pool, unless a later factory's pool has taken
    // that place meanwhile.
    virtual ~ValuesPool() {
        ValuesPool* pSelf = this;
        g_pPoolOf<T>.compare_exchange_strong(pSelf, nullptr, std::memory_order_acq_rel);
    }

    // Hands an object back: at capacity 0 it is destroyed.  Null does nothing.
    virtual void PutBack(T* pObject) noexcept {
        if (pObject != nullptr) {
            Recycle(pObject);
        }
    }

    // Becomes the pool of T with the given capacity and the factory's shared
    // lock (taken around a free list, which a pool of capacity 0 has none of).
    void Install(uint32_t nCapacity, QZSTD::CriticalSection* pCS) noexcept {
        m_nCapacity = nCapacity;
        m_pCS = pCS;
        g_pPoolOf<T>.store(this, std::memory_order_release);
    }

    uint32_t GetCapacity() const noexcept { return m_nCapacity; }

    // A new object in T's empty state with one reference, into the holder;
    // QZSTD 1183 when there is no memory for it.
    template <class... A>
    void Get(QZSTD::CAutoPtr<T>& holder, A&&... args) {
        QZERR_NoMemoryAsError([&] { holder.Attach(new Pooled(std::forward<A>(args)...)); });
    }

    // The end of an object whose last reference went while its pool existed.
    static void Recycle(T* pObject) noexcept { DestroyPooledObject(pObject, &Destroy); }

private:
    static void Destroy(void* pObject) noexcept { delete static_cast<T*>(pObject); }

    uint32_t m_nCapacity = 0;
    QZSTD::CriticalSection* m_pCS = nullptr;
};

}  // namespace QZSTD_POOL2
