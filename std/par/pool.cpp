// Deferred destruction of pooled objects and the live-object count.
//
// The thread-local list is trivially destructible, so objects released while
// the thread's other thread-local objects are being destroyed still find it.

#include "pool.h"

#include <cstdlib>
#include <cstring>

namespace QZSTD_POOL2 {
namespace detail {
constinit std::atomic<int64_t> g_nLiveObjects{0};
}

namespace {

struct DeadObject {
    void* pObject;
    void (*pfnDestroy)(void*);
};

constexpr uint32_t c_nInlineDead = 32;

struct DeadList {
    bool bDraining;
    uint32_t nCount;
    uint32_t nHeapCapacity;
    DeadObject* pHeap;
    DeadObject aInline[c_nInlineDead];

    DeadObject* Items() noexcept { return pHeap != nullptr ? pHeap : aInline; }
    uint32_t Capacity() const noexcept { return pHeap != nullptr ? nHeapCapacity : c_nInlineDead; }

    // False when the list cannot grow.
    bool Push(void* pObject, void (*pfnDestroy)(void*)) noexcept {
        if (nCount == Capacity()) {
            const uint32_t nNewCapacity = Capacity() * 2;
            auto* pNew = static_cast<DeadObject*>(std::malloc(nNewCapacity * sizeof(DeadObject)));
            if (pNew == nullptr) {
                return false;
            }
            std::memcpy(pNew, Items(), nCount * sizeof(DeadObject));
            std::free(pHeap);
            pHeap = pNew;
            nHeapCapacity = nNewCapacity;
        }
        Items()[nCount++] = DeadObject{pObject, pfnDestroy};
        return true;
    }
};

constinit thread_local DeadList t_dead{};

}  // namespace

void DestroyPooledObject(void* pObject, void (*pfnDestroy)(void*)) noexcept {
    DeadList& dead = t_dead;
    if (dead.bDraining) {
        if (!dead.Push(pObject, pfnDestroy)) {
            // Out of memory for the list: destroy in place, recursing once.
            pfnDestroy(pObject);
        }
        return;
    }
    dead.bDraining = true;
    pfnDestroy(pObject);
    while (dead.nCount > 0) {
        const DeadObject next = dead.Items()[--dead.nCount];
        next.pfnDestroy(next.pObject);
    }
    std::free(dead.pHeap);
    dead.pHeap = nullptr;
    dead.nHeapCapacity = 0;
    dead.bDraining = false;
}

int64_t GetLiveObjectCount() noexcept {
    return detail::g_nLiveObjects.load(std::memory_order_relaxed);
}

}  // namespace QZSTD_POOL2
