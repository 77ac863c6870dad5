// Private heaps with a block registry, and anonymous pages.
//
// A heap is a set of malloc blocks listed in the heap's own registry; every
// call looks a block up there before touching it, so a double free, a block
// of another heap or a stray pointer is refused without being read.  Heaps
// are listed in a process-wide registry that is never destroyed, so a heap
// handle can be checked the same way.
//
// Pages of VirtualAlloc are listed in a fixed table of atomic slots: the
// crash path allocates its context there after a fault, where neither a
// lock nor the heap may be used.
#include "win/memory.h"

#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <mutex>
#include <new>
#include <unordered_map>
#include <utility>

#include "platform/handle.h"
#include "platform/syscalls.h"

namespace {

// Block address -> requested size: an open-addressing table with linear
// probing and backward-shift deletion, so a block enters and leaves it
// without an allocation of its own; only growing the slot array allocates.
// A null address marks a free slot (malloc never returns one for a block).
class BlockTable {
public:
    BlockTable() = default;
    BlockTable(const BlockTable&) = delete;
    BlockTable& operator=(const BlockTable&) = delete;
    ~BlockTable() { free(m_pSlots); }

    // False when the slot array cannot grow; the table is unchanged then.
    bool Insert(void* p, size_t cb) {
        // At most half full: linear probing stays short.
        if ((m_nCount + 1) * 2 > m_nCapacity && !Grow()) return false;
        size_t i = Home(p);
        while (m_pSlots[i].p != nullptr) i = (i + 1) & (m_nCapacity - 1);
        m_pSlots[i] = Slot{p, cb};
        ++m_nCount;
        return true;
    }

    // The slot of p, or c_nNoSlot.
    size_t Find(const void* p) const {
        if (m_nCount == 0) return c_nNoSlot;
        for (size_t i = Home(p);; i = (i + 1) & (m_nCapacity - 1)) {
            if (m_pSlots[i].p == p) return i;
            if (m_pSlots[i].p == nullptr) return c_nNoSlot;
        }
    }

    // Removes the block in slot i and returns its size.  Later blocks of its
    // probe run move back, so a lookup never needs a tombstone.
    size_t EraseAt(size_t i) {
        const size_t cb = m_pSlots[i].cb;
        const size_t nMask = m_nCapacity - 1;
        for (size_t j = (i + 1) & nMask; m_pSlots[j].p != nullptr; j = (j + 1) & nMask) {
            const size_t k = Home(m_pSlots[j].p);
            // A block whose home lies cyclically in (i, j] stays where it is.
            const bool bStays = i <= j ? (i < k && k <= j) : (i < k || k <= j);
            if (!bStays) {
                m_pSlots[i] = m_pSlots[j];
                i = j;
            }
        }
        m_pSlots[i] = Slot{};
        --m_nCount;
        return cb;
    }

    // The first occupied slot at or after i, or c_nNoSlot.
    size_t NextFrom(size_t i) const {
        for (; i < m_nCapacity; ++i) {
            if (m_pSlots[i].p != nullptr) return i;
        }
        return c_nNoSlot;
    }

    void* AddressAt(size_t i) const { return m_pSlots[i].p; }
    size_t SizeAt(size_t i) const { return m_pSlots[i].cb; }
    bool Empty() const { return m_nCount == 0; }

    void Swap(BlockTable& other) noexcept {
        std::swap(m_pSlots, other.m_pSlots);
        std::swap(m_nCapacity, other.m_nCapacity);
        std::swap(m_nCount, other.m_nCount);
    }

    static constexpr size_t c_nNoSlot = ~size_t{0};

private:
    struct Slot {
        void* p = nullptr;
        size_t cb = 0;
    };

    // Blocks of one 64 KiB window of addresses take consecutive slots (malloc
    // blocks are 16-byte aligned), from a place the window's number gives:
    // blocks allocated one after another then sit in neighbouring slots, and
    // a look-up seldom waits for memory.
    size_t Home(const void* p) const {
        const uintptr_t n = reinterpret_cast<uintptr_t>(p);
        const uint64_t nWindow = (n >> 16) * 0xBF58476D1CE4E5B9ull;
        return static_cast<size_t>((n >> 4) + (nWindow >> 32)) & (m_nCapacity - 1);
    }

    bool Grow() {
        const size_t nCapacity = m_nCapacity == 0 ? 16 : m_nCapacity * 2;
        auto* pSlots = static_cast<Slot*>(malloc(nCapacity * sizeof(Slot)));
        if (pSlots == nullptr) return false;
        for (size_t i = 0; i < nCapacity; ++i) pSlots[i] = Slot{};
        Slot* pOld = m_pSlots;
        const size_t nOldCapacity = m_nCapacity;
        m_pSlots = pSlots;
        m_nCapacity = nCapacity;
        for (size_t i = 0; i < nOldCapacity; ++i) {
            if (pOld[i].p == nullptr) continue;
            size_t j = Home(pOld[i].p);
            while (m_pSlots[j].p != nullptr) j = (j + 1) & (m_nCapacity - 1);
            m_pSlots[j] = pOld[i];
        }
        free(pOld);
        return true;
    }

    Slot* m_pSlots = nullptr;
    size_t m_nCapacity = 0;  // 0 or a power of two
    size_t m_nCount = 0;
};

// The block registry is split into shards by block address, each with its
// own lock, so threads allocating and freeing different blocks of one heap
// seldom meet on a lock.
class Heap {
public:
    Heap(size_t cbMaximum, bool bProcessHeap)
        : m_cbMaximum(cbMaximum), m_bProcessHeap(bProcessHeap) {}

    void* Alloc(DWORD dwFlags, size_t cb) {
        // Larger requests cannot succeed; refusing them here also keeps the
        // sanitizers' allocators from treating them as errors.
        if (cb > static_cast<size_t>(PTRDIFF_MAX)) return nullptr;
        if (m_bDestroyed.load(std::memory_order_acquire)) return nullptr;
        if (m_cbMaximum != 0 && !Reserve(cb)) return nullptr;
        size_t cbAlloc = cb == 0 ? 1 : cb;
        void* p = (dwFlags & HEAP_ZERO_MEMORY) != 0 ? calloc(1, cbAlloc) : malloc(cbAlloc);
        if (p == nullptr) {
            Unreserve(cb);
            return nullptr;
        }
        Shard& shard = ShardOf(p);
        std::lock_guard<std::mutex> guard(shard.m_lock);
        // Checked again under the lock: Destroy sets the flag before it
        // empties any shard, so no block enters a shard it has emptied.
        if (m_bDestroyed.load(std::memory_order_relaxed)) {
            free(p);
            return nullptr;
        }
        if (!shard.m_blocks.Insert(p, cb)) {
            free(p);
            Unreserve(cb);
            return nullptr;
        }
        return p;
    }

    bool Free(void* p) {
        {
            Shard& shard = ShardOf(p);
            std::lock_guard<std::mutex> guard(shard.m_lock);
            const size_t i = shard.m_blocks.Find(p);
            if (i == BlockTable::c_nNoSlot) return false;
            Unreserve(shard.m_blocks.EraseAt(i));
        }
        free(p);
        return true;
    }

    bool Contains(const void* p) {
        Shard& shard = ShardOf(p);
        std::lock_guard<std::mutex> guard(shard.m_lock);
        return shard.m_blocks.Find(p) != BlockTable::c_nNoSlot;
    }

    // The block after lpEntry->lpData (the first one when it is null), in
    // shard and slot order.
    BOOL Walk(LPPROCESS_HEAP_ENTRY lpEntry) {
        size_t nShard = 0;
        if (lpEntry->lpData != nullptr) {
            nShard = ShardIndex(lpEntry->lpData);
            Shard& shard = m_shards[nShard];
            std::lock_guard<std::mutex> guard(shard.m_lock);
            const size_t i = shard.m_blocks.Find(lpEntry->lpData);
            if (i == BlockTable::c_nNoSlot) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return FALSE;
            }
            const size_t nNext = shard.m_blocks.NextFrom(i + 1);
            if (nNext != BlockTable::c_nNoSlot) return Entry(shard.m_blocks, nNext, lpEntry);
            ++nShard;
        }
        for (; nShard < c_nShards; ++nShard) {
            Shard& shard = m_shards[nShard];
            std::lock_guard<std::mutex> guard(shard.m_lock);
            const size_t nFirst = shard.m_blocks.NextFrom(0);
            if (nFirst != BlockTable::c_nNoSlot) return Entry(shard.m_blocks, nFirst, lpEntry);
        }
        SetLastError(ERROR_NO_MORE_ITEMS);
        return FALSE;
    }

    // Frees every block; later allocations fail.  The flag is set before any
    // shard is emptied, one shard's lock at a time: an allocation that took
    // a shard's lock before it was emptied has its block emptied with it, one
    // that takes it afterwards sees the flag and gives its block back.
    void Destroy() {
        m_bDestroyed.store(true, std::memory_order_release);
        for (Shard& shard : m_shards) {
            BlockTable blocks;
            {
                std::lock_guard<std::mutex> guard(shard.m_lock);
                blocks.Swap(shard.m_blocks);
            }
            for (size_t i = blocks.NextFrom(0); i != BlockTable::c_nNoSlot;
                 i = blocks.NextFrom(i + 1)) {
                free(blocks.AddressAt(i));
            }
        }
        m_cbLive.store(0, std::memory_order_relaxed);
    }

    bool IsDestroyed() const { return m_bDestroyed.load(std::memory_order_acquire); }
    bool IsProcessHeap() const { return m_bProcessHeap; }

private:
    // Enough that threads working on blocks of their own seldom share one.
    static constexpr size_t c_nShards = 128;
    static_assert(std::has_single_bit(c_nShards));
    struct alignas(64) Shard {
        std::mutex m_lock;
        BlockTable m_blocks;
    };

    static size_t ShardIndex(const void* p) {
        // By the 64 KiB window the block lies in: see BlockTable::Home.
        uint64_t n = reinterpret_cast<uintptr_t>(p) >> 16;
        n *= 0x9E3779B97F4A7C15ull;
        return static_cast<size_t>(n >> (64 - std::countr_zero(c_nShards)));
    }
    Shard& ShardOf(const void* p) { return m_shards[ShardIndex(p)]; }

    static BOOL Entry(const BlockTable& table, size_t i, LPPROCESS_HEAP_ENTRY lpEntry) {
        *lpEntry = PROCESS_HEAP_ENTRY{};
        lpEntry->lpData = table.AddressAt(i);
        const size_t cb = table.SizeAt(i);
        lpEntry->cbData = cb > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<DWORD>(cb);
        lpEntry->wFlags = PROCESS_HEAP_ENTRY_BUSY;
        return TRUE;
    }

    // Counts cb against the maximum; false when it does not fit.
    bool Reserve(size_t cb) {
        if (cb > m_cbMaximum) return false;
        size_t cbLive = m_cbLive.load(std::memory_order_relaxed);
        do {
            if (cbLive > m_cbMaximum - cb) return false;
        } while (!m_cbLive.compare_exchange_weak(cbLive, cbLive + cb, std::memory_order_relaxed));
        return true;
    }
    void Unreserve(size_t cb) {
        if (m_cbMaximum != 0) m_cbLive.fetch_sub(cb, std::memory_order_relaxed);
    }

    Shard m_shards[c_nShards];
    const size_t m_cbMaximum;
    std::atomic<size_t> m_cbLive{0};  // counted only for a heap with a maximum
    std::atomic<bool> m_bDestroyed{false};
    const bool m_bProcessHeap;
};

// Heap objects are never freed, so a handle once found stays a valid
// address; a destroyed heap stays listed with its emptied object, marked
// destroyed, and is not found any more.  That lets a
// thread keep the last heap it found and skip the registry while that heap
// is not destroyed.
struct HeapRegistry {
    std::mutex m_lock;
    std::unordered_map<HANDLE, Heap*> m_heaps;
    HANDLE m_hProcessHeap = nullptr;
};

// Never destroyed, so heaps stay usable from static destructors.
HeapRegistry& Heaps() {
    static HeapRegistry* s_pHeaps = new HeapRegistry;
    return *s_pHeaps;
}

HANDLE AddHeap(Heap* pHeap) {
    HANDLE h = pHeap;
    HeapRegistry& heaps = Heaps();
    std::lock_guard<std::mutex> guard(heaps.m_lock);
    heaps.m_heaps.emplace(h, pHeap);
    return h;
}

thread_local Heap* t_pLastHeap = nullptr;

Heap* FindHeap(HANDLE hHeap) {
    Heap* pLast = t_pLastHeap;
    if (pLast != nullptr && pLast == hHeap && !pLast->IsDestroyed()) return pLast;
    HeapRegistry& heaps = Heaps();
    std::lock_guard<std::mutex> guard(heaps.m_lock);
    auto it = heaps.m_heaps.find(hHeap);
    if (it == heaps.m_heaps.end() || it->second->IsDestroyed()) return nullptr;
    t_pLastHeap = it->second;
    return it->second;
}

// VirtualAlloc regions: address and length per slot, claimed and released
// with compare-and-swap on the address.
constexpr size_t c_nRegionSlots = 1024;
struct RegionSlot {
    std::atomic<void*> m_pAddress{nullptr};
    std::atomic<size_t> m_cbLength{0};
};
constinit RegionSlot s_regions[c_nRegionSlots];

bool AddRegion(void* p, size_t cb) {
    for (RegionSlot& slot : s_regions) {
        void* pExpected = nullptr;
        if (slot.m_pAddress.load(std::memory_order_relaxed) == nullptr &&
            slot.m_pAddress.compare_exchange_strong(pExpected, p)) {
            slot.m_cbLength.store(cb);
            return true;
        }
    }
    return false;
}

// The length of the region at p, which leaves the table; 0 when p does not
// start a region.
size_t RemoveRegion(void* p) {
    for (RegionSlot& slot : s_regions) {
        if (slot.m_pAddress.load() != p) continue;
        size_t cb = slot.m_cbLength.load();
        void* pExpected = p;
        if (slot.m_pAddress.compare_exchange_strong(pExpected, nullptr)) return cb;
    }
    return 0;
}

}  // namespace

extern "C" {

HANDLE HeapCreate(DWORD flOptions, SIZE_T dwInitialSize, SIZE_T dwMaximumSize) {
    Heap* pHeap = new (std::nothrow) Heap(dwMaximumSize, false);
    if (pHeap == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    try {
        return AddHeap(pHeap);
    } catch (...) {
        delete pHeap;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

BOOL HeapDestroy(HANDLE hHeap) {
    Heap* pHeap = nullptr;
    {
        HeapRegistry& heaps = Heaps();
        std::lock_guard<std::mutex> guard(heaps.m_lock);
        auto it = heaps.m_heaps.find(hHeap);
        if (it != heaps.m_heaps.end() && !it->second->IsProcessHeap() &&
            !it->second->IsDestroyed()) {
            pHeap = it->second;
            // Marked under the registry's lock: a second HeapDestroy fails.
            pHeap->Destroy();
        }
    }
    if (pHeap == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

HANDLE GetProcessHeap(void) {
    HeapRegistry& heaps = Heaps();
    std::lock_guard<std::mutex> guard(heaps.m_lock);
    if (heaps.m_hProcessHeap == nullptr) {
        Heap* pHeap = new Heap(0, true);
        heaps.m_heaps.emplace(pHeap, pHeap);
        heaps.m_hProcessHeap = pHeap;
    }
    return heaps.m_hProcessHeap;
}

LPVOID HeapAlloc(HANDLE hHeap, DWORD dwFlags, SIZE_T dwBytes) {
    Heap* pHeap = FindHeap(hHeap);
    return pHeap ? pHeap->Alloc(dwFlags, dwBytes) : nullptr;
}

BOOL HeapFree(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem) {
    Heap* pHeap = FindHeap(hHeap);
    if (pHeap == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (lpMem == nullptr) return TRUE;
    if (!pHeap->Free(lpMem)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return TRUE;
}

BOOL HeapValidate(HANDLE hHeap, DWORD dwFlags, LPCVOID lpMem) {
    Heap* pHeap = FindHeap(hHeap);
    if (!pHeap) return FALSE;
    return lpMem == nullptr || pHeap->Contains(lpMem) ? TRUE : FALSE;
}

BOOL HeapWalk(HANDLE hHeap, LPPROCESS_HEAP_ENTRY lpEntry) {
    Heap* pHeap = FindHeap(hHeap);
    if (pHeap == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return pHeap->Walk(lpEntry);
}

LPVOID VirtualAlloc(LPVOID lpAddress, SIZE_T dwSize, DWORD flAllocationType, DWORD flProtect) {
    int prot;
    switch (flProtect) {
        case PAGE_READWRITE:
            prot = PROT_READ | PROT_WRITE;
            break;
        case PAGE_READONLY:
            prot = PROT_READ;
            break;
        case PAGE_NOACCESS:
            prot = PROT_NONE;
            break;
        default:
            prot = -1;
            break;
    }
    bool bCommit = (flAllocationType & MEM_COMMIT) != 0;
    if (lpAddress != nullptr || dwSize == 0 || prot < 0 ||
        (flAllocationType & ~(MEM_COMMIT | MEM_RESERVE)) != 0 || flAllocationType == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    size_t cbPage = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    if (dwSize > SIZE_MAX - cbPage) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    size_t cb = (dwSize + cbPage - 1) / cbPage * cbPage;
    int flags = MAP_PRIVATE | MAP_ANONYMOUS | (bCommit ? 0 : MAP_NORESERVE);
    void* p = QZPLAT::g_sys.mmap(nullptr, cb, bCommit ? prot : PROT_NONE, flags, -1, 0);
    if (p == MAP_FAILED) {
        QZPLAT::SetLastErrorFromErrno(errno);
        return nullptr;
    }
    if (!AddRegion(p, cb)) {
        QZPLAT::g_sys.munmap(p, cb);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return p;
}

BOOL VirtualFree(LPVOID lpAddress, SIZE_T dwSize, DWORD dwFreeType) {
    if (dwFreeType != MEM_RELEASE || dwSize != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    size_t cb = lpAddress == nullptr ? 0 : RemoveRegion(lpAddress);
    if (cb == 0) {
        SetLastError(ERROR_INVALID_ADDRESS);
        return FALSE;
    }
    QZPLAT::g_sys.munmap(lpAddress, cb);
    return TRUE;
}

}  // extern "C"
