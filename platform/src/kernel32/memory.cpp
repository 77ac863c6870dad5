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
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/handle.h"
#include "platform/syscalls.h"

namespace {

class Heap {
public:
    Heap(size_t cbMaximum, bool bProcessHeap)
        : m_cbMaximum(cbMaximum), m_bProcessHeap(bProcessHeap) {}

    void* Alloc(DWORD dwFlags, size_t cb) {
        // Larger requests cannot succeed; refusing them here also keeps the
        // sanitizers' allocators from treating them as errors.
        if (cb > static_cast<size_t>(PTRDIFF_MAX)) return nullptr;
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_bDestroyed) return nullptr;
        if (m_cbMaximum != 0 && (cb > m_cbMaximum || m_cbLive > m_cbMaximum - cb)) return nullptr;
        size_t cbAlloc = cb == 0 ? 1 : cb;
        void* p = (dwFlags & HEAP_ZERO_MEMORY) != 0 ? calloc(1, cbAlloc) : malloc(cbAlloc);
        if (p == nullptr) return nullptr;
        m_blocks.emplace(p, cb);
        m_cbLive += cb;
        return p;
    }

    bool Free(void* p) {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            auto it = m_blocks.find(p);
            if (it == m_blocks.end()) return false;
            m_cbLive -= it->second;
            m_blocks.erase(it);
        }
        free(p);
        return true;
    }

    bool Contains(const void* p) {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_blocks.count(const_cast<void*>(p)) != 0;
    }

    // The block after lpEntry->lpData (the first one when it is null).
    BOOL Walk(LPPROCESS_HEAP_ENTRY lpEntry) {
        std::lock_guard<std::mutex> guard(m_lock);
        auto it = m_blocks.begin();
        if (lpEntry->lpData != nullptr) {
            it = m_blocks.find(lpEntry->lpData);
            if (it == m_blocks.end()) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return FALSE;
            }
            ++it;
        }
        if (it == m_blocks.end()) {
            SetLastError(ERROR_NO_MORE_ITEMS);
            return FALSE;
        }
        *lpEntry = PROCESS_HEAP_ENTRY{};
        lpEntry->lpData = it->first;
        lpEntry->cbData = it->second > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<DWORD>(it->second);
        lpEntry->wFlags = PROCESS_HEAP_ENTRY_BUSY;
        return TRUE;
    }

    // Frees every block; later allocations fail.
    void Destroy() {
        std::unordered_map<void*, size_t> blocks;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_bDestroyed = true;
            blocks.swap(m_blocks);
            m_cbLive = 0;
        }
        for (auto& block : blocks) free(block.first);
    }

    bool IsProcessHeap() const { return m_bProcessHeap; }

private:
    std::mutex m_lock;
    std::unordered_map<void*, size_t> m_blocks;
    const size_t m_cbMaximum;
    size_t m_cbLive = 0;
    bool m_bDestroyed = false;
    const bool m_bProcessHeap;
};

struct HeapRegistry {
    std::mutex m_lock;
    std::unordered_map<HANDLE, std::shared_ptr<Heap>> m_heaps;
    HANDLE m_hProcessHeap = nullptr;
};

// Never destroyed, so heaps stay usable from static destructors.
HeapRegistry& Heaps() {
    static HeapRegistry* s_pHeaps = new HeapRegistry;
    return *s_pHeaps;
}

HANDLE AddHeap(std::shared_ptr<Heap> pHeap) {
    HANDLE h = pHeap.get();
    HeapRegistry& heaps = Heaps();
    std::lock_guard<std::mutex> guard(heaps.m_lock);
    heaps.m_heaps.emplace(h, std::move(pHeap));
    return h;
}

std::shared_ptr<Heap> FindHeap(HANDLE hHeap) {
    HeapRegistry& heaps = Heaps();
    std::lock_guard<std::mutex> guard(heaps.m_lock);
    auto it = heaps.m_heaps.find(hHeap);
    return it == heaps.m_heaps.end() ? nullptr : it->second;
}

// VirtualAlloc regions: address and length per slot, claimed and released
// with compare-and-swap on the address.
constexpr size_t kRegionSlots = 1024;
struct RegionSlot {
    std::atomic<void*> m_pAddress{nullptr};
    std::atomic<size_t> m_cbLength{0};
};
constinit RegionSlot s_regions[kRegionSlots];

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
    return AddHeap(std::make_shared<Heap>(dwMaximumSize, false));
}

BOOL HeapDestroy(HANDLE hHeap) {
    std::shared_ptr<Heap> pHeap;
    {
        HeapRegistry& heaps = Heaps();
        std::lock_guard<std::mutex> guard(heaps.m_lock);
        auto it = heaps.m_heaps.find(hHeap);
        if (it != heaps.m_heaps.end() && !it->second->IsProcessHeap()) {
            pHeap = std::move(it->second);
            heaps.m_heaps.erase(it);
        }
    }
    if (!pHeap) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    pHeap->Destroy();
    return TRUE;
}

HANDLE GetProcessHeap(void) {
    HeapRegistry& heaps = Heaps();
    std::lock_guard<std::mutex> guard(heaps.m_lock);
    if (heaps.m_hProcessHeap == nullptr) {
        auto pHeap = std::make_shared<Heap>(0, true);
        heaps.m_hProcessHeap = pHeap.get();
        heaps.m_heaps.emplace(heaps.m_hProcessHeap, std::move(pHeap));
    }
    return heaps.m_hProcessHeap;
}

LPVOID HeapAlloc(HANDLE hHeap, DWORD dwFlags, SIZE_T dwBytes) {
    std::shared_ptr<Heap> pHeap = FindHeap(hHeap);
    return pHeap ? pHeap->Alloc(dwFlags, dwBytes) : nullptr;
}

BOOL HeapFree(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem) {
    std::shared_ptr<Heap> pHeap = FindHeap(hHeap);
    if (!pHeap) {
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
    std::shared_ptr<Heap> pHeap = FindHeap(hHeap);
    if (!pHeap) return FALSE;
    return lpMem == nullptr || pHeap->Contains(lpMem) ? TRUE : FALSE;
}

BOOL HeapWalk(HANDLE hHeap, LPPROCESS_HEAP_ENTRY lpEntry) {
    std::shared_ptr<Heap> pHeap = FindHeap(hHeap);
    if (!pHeap) {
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
