// The shared strings pool.  Entries are single framework-heap blocks; with
// interning on, short texts are shared through a hash set under the pool's
// lock and a lazy two-pass collection removes the ones nobody holds.
//
// With interning off every entry is private to its holders: it is never in
// the set and the collector never sees it, so its counting needs no lock.

#include "std/par/strpool.h"

#include <cstring>
#include <cwchar>
#include <new>
#include <vector>

#include "platform/utf.h"
#include "std/base/fatal.h"
#include "std/base/heap.h"
#include "std/err/error.h"
#include "std/err/throw.h"
#include "std/time/measurer.h"
#include "std/trc/trace.h"

namespace QZPAR_STRPOOL {
namespace {

// Trace module name, passed to each trace call and to the measurer in this source.
constexpr const wchar_t* c_szwTraceModule = L"QZPARSTR";
// Longest text, in UTF-16 units, that is interned. A text of 201 units gets a new private entry on
// each acquire, even when interning is on.
constexpr uint32_t c_nMaxInternedUnits = 200;
// Longest text that counts in the pool's size and may stay in the set after its last holder lets
// go. An entry of 51 units leaves the set with that release.
constexpr uint32_t c_nMaxGarbageUnits = 50;

// Owns the process-wide pool. It is replaced only by an atomic exchange, so each pool taken out of
// it is deleted by exactly one caller.
std::atomic<StringsPool*> g_pPool{nullptr};

// Holds the pool's lock when the pool interns; private entries need none.
class InterningLock {
public:
    InterningLock(bool bInterning, QZSTD::CriticalSection* pCS) noexcept
        : m_pCS(bInterning ? pCS : nullptr) {
        if (m_pCS != nullptr) {
            m_pCS->Enter();
        }
    }
    ~InterningLock() {
        if (m_pCS != nullptr) {
            m_pCS->Leave();
        }
    }
    InterningLock(const InterningLock&) = delete;
    InterningLock& operator=(const InterningLock&) = delete;

private:
    QZSTD::CriticalSection* m_pCS;
};

// Deletes a pool that is still there at process exit.
struct PoolExitHolder {
    // Does no harm after an explicit DeleteStringsPool: the exchange there has left null, and
    // deleting null does nothing.
    ~PoolExitHolder() { DeleteStringsPool(); }
};
PoolExitHolder g_poolExitHolder;

// The count is a plain int32_t inside a raw heap block, so each access that can meet another
// thread has to go through this atomic view.
std::atomic_ref<int32_t> RefOf(PooledString* pEntry) noexcept {
    return std::atomic_ref<int32_t>(pEntry->m_nRef);
}

// Lengths that do not fit an int32_t all become 0xFFFFFFFF, which the caller's test against
// 0x7FFFFFFF catches. A bare cast would turn 0x100000001 units into 1 and pass.
uint32_t Utf16Units(std::wstring_view text) noexcept {
    const size_t nUnits = QZPLAT::Utf16Length(text);
    return nUnits > 0x7FFFFFFF ? 0xFFFFFFFF : static_cast<uint32_t>(nUnits);
}

// Bytes an entry counts in the pool's size.
uint32_t CountedBytes(const PooledString* pEntry) noexcept {
    const uint32_t nUnits = static_cast<uint32_t>(pEntry->m_nLength);
    return nUnits <= c_nMaxGarbageUnits ? 22 + 2 * nUnits : 0;
}

// Makes one block holding the header, the text and its terminator. nRef is the count to start
// with: 1 for a private entry, 2 for one that goes in the set. m_nLength is in UTF-16 units and
// m_nChars in wchar_t, and the two can differ.
PooledString* NewEntry(std::wstring_view text, uint32_t nUnits, int32_t nRef) {
    const size_t cb = offsetof(PooledString, m_szwText) + (text.size() + 1) * sizeof(wchar_t);
    void* pBlock = QZSTD_HeapAlloc(cb);
    if (pBlock == nullptr) {
        QZERR_throwError(L"QZSTD", QZERR::c_nStdNoMemory, nullptr);
    }
    PooledString* pEntry = static_cast<PooledString*>(pBlock);
    pEntry->m_nRef = nRef;
    pEntry->m_nLength = static_cast<int32_t>(nUnits);
    pEntry->m_nChars = static_cast<int32_t>(text.size());
    // An empty view may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!text.empty()) {
        std::memcpy(pEntry->m_szwText, text.data(), text.size() * sizeof(wchar_t));
    }
    pEntry->m_szwText[text.size()] = L'\0';
    return pEntry;
}

void FreeEntry(PooledString* pEntry) noexcept { QZSTD_HeapFree(pEntry); }

}  // namespace

// The nThreshold argument does not last: the resize at the end of the body derives the threshold
// from nMaxSize and overwrites it.
StringsPool::StringsPool(uint32_t nMaxSize, uint32_t nThreshold, bool bInterning)
    : m_set(8), m_nMaxSize(nMaxSize), m_nThreshold(nThreshold), m_bInterning(bInterning) {
    m_set.max_load_factor(1.0f);
    // Has to come before the resize, which enters this lock.
    QZSTD_CreateCriticalSection(m_pCS.Out());
    ResizeHashIfNeededNoCS(nMaxSize);
}

StringsPool::~StringsPool() {
    QZSTD::AutoCriticalSection lock(m_pCS);
    m_set.clear();
    m_set.rehash(8);
    RefreshEntryCountNoCS();
}

// Copies the set's size to an atomic that the collection condition can read without the lock. Call
// it with the lock held after each insert or erase, or the condition works on a stale count.
void StringsPool::RefreshEntryCountNoCS() noexcept {
    m_nEntries.store(static_cast<uint32_t>(m_set.size()), std::memory_order_relaxed);
}

// Looks the text up and then compares pointers, since an entry with equal text is not necessarily
// this one. Without the pointer test a private entry could be taken for the interned one.
StringsPool::EntrySet::iterator StringsPool::FindInSetNoCS(PooledString* pEntry) noexcept {
    const std::wstring_view text = pEntry->View();
    auto it = m_set.find(SetKey{text, QZPLAT::HashUtf16Units(text)});
    return (it != m_set.end() && it->pEntry == pEntry) ? it : m_set.end();
}

bool StringsPool::IsInSetNoCS(PooledString* pEntry) noexcept {
    return FindInSetNoCS(pEntry) != m_set.end();
}

PooledString* StringsPool::AcquireString(const wchar_t* szwText) {
    return AcquireString(szwText != nullptr ? std::wstring_view(szwText) : std::wstring_view());
}

// Looks for the text under the lock, allocates outside it, then looks again before inserting. The
// entry returned carries one reference for the caller, who gives it back through ReleaseString.
PooledString* StringsPool::AcquireString(std::wstring_view text) {
    const uint32_t nUnits = Utf16Units(text);
    if (nUnits > 0x7FFFFFFF || text.size() > 0x7FFFFFFF) {
        QZERR_throwError(L"QZSTD", QZERR::c_nStdTooLarge, nullptr);
    }
    if (!m_bInterning || nUnits > c_nMaxInternedUnits) {
        return NewEntry(text, nUnits, 1);
    }
    const SetKey key{text, QZPLAT::HashUtf16Units(text)};
    {
        QZSTD::AutoCriticalSection lock(m_pCS);
        auto it = m_set.find(key);
        if (it != m_set.end()) {
            RefOf(it->pEntry).fetch_add(1, std::memory_order_relaxed);
            // Takes back the mark of an earlier collection pass, so the entry again needs two
            // passes without a holder before it goes.
            it->bNotUsed = false;
            return it->pEntry;
        }
    }
    // One reference is the caller's and one the set's own, so an interned entry that nobody holds
    // stands at 1, not 0.
    PooledString* pNew = NewEntry(text, nUnits, 2);
    try {
        QZSTD::AutoCriticalSection lock(m_pCS);
        // Another thread may have inserted the same text while the lock was free for the
        // allocation. Its entry wins and the new block is freed, which keeps one entry per text in
        // the set.
        auto it = m_set.find(key);
        if (it != m_set.end()) {
            RefOf(it->pEntry).fetch_add(1, std::memory_order_relaxed);
            it->bNotUsed = false;
            PooledString* pFound = it->pEntry;
            FreeEntry(pNew);
            return pFound;
        }
        // The stored item points to the new entry and not to the caller's text, which may be gone
        // after the call. If the insert throws, the size and the entry count are still untouched
        // and only the block has to be freed.
        QZERR_NoMemoryAsError([&] { m_set.insert(SetItem{pNew, key.nHash, false}); });
        RefreshEntryCountNoCS();
        m_nSize.fetch_add(CountedBytes(pNew), std::memory_order_relaxed);
    } catch (...) {
        FreeEntry(pNew);
        throw;
    }
    QZSTD_CheckOrThrow(pNew != nullptr, "pResult");
    return pNew;
}

// The caller must already hold a reference, which keeps the entry alive while the count goes up.
void StringsPool::ShareString(PooledString* pEntry) noexcept {
    InterningLock lock(m_bInterning, m_pCS.Get());
    RefOf(pEntry).fetch_add(1, std::memory_order_relaxed);
}

// Counts one reference down and decides what becomes of the entry. A private one is freed at 0. An
// interned one at 1 either stays as garbage for a later collection or leaves the set now. Some
// releases then go on to try a collection.
void StringsPool::ReleaseString(PooledString* pEntry) noexcept {
    if (pEntry == nullptr) {
        return;
    }
    // The length is read before the count goes down: once it has, another
    // holder may free the entry.
    const uint32_t nUnits = static_cast<uint32_t>(pEntry->m_nLength);
    bool bFree = false;
    bool bMadeGarbage = false;
    bool bCheck = false;
    if (!m_bInterning) {
        // A private entry: counted down without the lock.  The release
        // counters below are shared by every thread, so they are advanced
        // only while a collection could run at all (it cannot with the
        // default limits and an empty set).
        const int32_t nRef = RefOf(pEntry).fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (nRef < 0) {
            QZSTD_FatalTrap();
        }
        if (nRef == 0) {
            FreeEntry(pEntry);
        } else if (nRef == 1 && nUnits <= c_nMaxGarbageUnits &&
                   m_nSize.load(std::memory_order_relaxed) <
                       m_nMaxSize.load(std::memory_order_relaxed)) {
            // Reading first avoids a write to a flag shared by all threads on each such release.
            if (!m_bHasGarbage.load(std::memory_order_relaxed)) {
                m_bHasGarbage.store(true, std::memory_order_relaxed);
            }
            bMadeGarbage = true;
        }
        if (!CollectionConditionHolds()) {
            return;
        }
        const uint32_t nReleases = m_nReleases.fetch_add(1, std::memory_order_relaxed) + 1;
        // The test is on bit 5 of the counter: releases 1 to 31 count as checks, 32 to 63 do not,
        // 64 to 95 do again. A release that left garbage counts in either case.
        bCheck = (nReleases & 32) == 0 || bMadeGarbage;
    } else {
        InterningLock lock(m_bInterning, m_pCS.Get());
        // The count goes down under the lock, so no AcquireString can find the entry between this
        // step and its removal from the set.
        const int32_t nRef = RefOf(pEntry).fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (nRef < 0) {
            QZSTD_FatalTrap();
        }
        if (nRef == 0) {
            // Only private entries reach 0 here: an entry of the set keeps the
            // pool's own reference, and taking that one is a release too many.
            if (m_bInterning && IsInSetNoCS(pEntry)) {
                QZSTD_FatalTrap();
            }
            bFree = true;
        } else if (nRef == 1) {
            // Only the set's own reference is left if the entry is interned. A short text stays
            // for reuse while the pool is below its maximum size; otherwise the entry is removed
            // below.
            if (nUnits <= c_nMaxGarbageUnits && m_nSize.load(std::memory_order_relaxed) <
                                                    m_nMaxSize.load(std::memory_order_relaxed)) {
                m_bHasGarbage.store(true, std::memory_order_relaxed);
                bMadeGarbage = true;
            } else if (m_bInterning) {
                // A private entry can also come down to 1, with one holder left. It is not found
                // in the set and must stay alive.
                auto it = FindInSetNoCS(pEntry);
                if (it != m_set.end()) {
                    m_set.erase(it);
                    m_nSize.fetch_sub(CountedBytes(pEntry), std::memory_order_relaxed);
                    RefreshEntryCountNoCS();
                    RefOf(pEntry).store(0, std::memory_order_relaxed);
                    bFree = true;
                }
            }
        }
        const uint32_t nReleases = m_nReleases.fetch_add(1, std::memory_order_relaxed) + 1;
        bCheck = (nReleases & 32) == 0 || bMadeGarbage;
    }
    // Freed after the lock is left. By now the entry is out of the set or was never in it, so no
    // other thread can reach it.
    if (bFree) {
        FreeEntry(pEntry);
    }
    if (!bCheck) {
        return;
    }
    const uint32_t nChecks = m_nChecks.fetch_add(1, std::memory_order_relaxed) + 1;
    // Only each 32768th check goes on, and only if the condition holds. The zero test is needed
    // because a counter that wraps to 0 would pass the mask.
    if (nChecks == 0 || (nChecks & 0x7FFF) != 0 || !CollectionConditionHolds()) {
        return;
    }
    uint32_t nExpected = 0;
    // Lets one thread at a time run an automatic collection; the others return instead of waiting.
    // Direct calls of CollectGarbage do not take this flag and rely on the pool's lock alone.
    if (!m_nCollecting.compare_exchange_strong(nExpected, 1, std::memory_order_acquire)) {
        return;
    }
    // Has to run with the lock already left, as the collection enters it itself.
    CollectGarbage();
    nExpected = 1;
    if (!m_nCollecting.compare_exchange_strong(nExpected, 0, std::memory_order_release)) {
        QZSTD_FlushTraceAndCrash();
    }
}

// Enters the lock itself and changes only the two limits; the set's buckets stay as they are. The
// threshold is a number of entries: 10000 for sizes below 400000, else a fortieth, so 400040 gives
// 10001.
void StringsPool::ResizeHashIfNeededNoCS(uint32_t nMaxSize) noexcept {
    QZSTD::AutoCriticalSection lock(m_pCS);
    m_nMaxSize.store(nMaxSize, std::memory_order_relaxed);
    m_nThreshold.store(nMaxSize < 400000 ? 10000 : nMaxSize / 40, std::memory_order_relaxed);
    QZSTDTRC::Trace(QZSTDTRC::c_nLevelCalls, c_szwTraceModule,
                    L"%hs: Threshold=%u, MaxSize=%u bytes, bucket_count=%u",
                    "QZPAR_STRPOOL::StringsPool::ResizeHashIfNeededNoCS", GetThreshold(),
                    GetMaxSize(), static_cast<uint32_t>(m_set.bucket_count()));
}

// Reads atomics without the lock, so the answer may be out of date at once; the collection looks
// at the garbage flag again under the lock.
bool StringsPool::CollectionConditionHolds() const noexcept {
    if (!m_bHasGarbage.load(std::memory_order_relaxed)) {
        return false;
    }
    // Widened to 64 bits because three times a large maximum overflows 32. A maximum of 100 gives
    // 75, so four 1-unit entries, 96 bytes, are over the limit.
    const uint64_t nLimit = static_cast<uint64_t>(GetMaxSize()) * 3 / 4;
    return GetEntryCount() >= GetThreshold() || GetSize() > nLimit;
}

// Makes one pass over the set. An entry at count 1 is marked the first time and removed the next
// time, unless an acquire cleared the mark in between. Returns false if the condition does not
// hold or the reservation fails.
bool StringsPool::CollectGarbage() noexcept {
    if (!CollectionConditionHolds()) {
        return false;
    }
    QZDBG::CDbgTimeMeasurer3<char> measurer(
        c_szwTraceModule, "QZPAR_STRPOOL::StringsPool::CollectGarbage", QZSTDTRC::c_nLevelCalls);
    QZSTDTRC::Trace(QZSTDTRC::c_nLevelCalls, c_szwTraceModule,
                    L"Size of string pool is %lf Kb (%u strings), m_bHasGarbage=%u\n",
                    GetSize() / 1024.0, GetEntryCount(), static_cast<uint32_t>(HasGarbage()));
    std::vector<PooledString*> removed;
    uint32_t nRemoved = 0;
    uint32_t nNotUsed = 0;
    try {
        QZSTD::AutoCriticalSection lock(m_pCS);
        if (m_bHasGarbage.load(std::memory_order_relaxed)) {
            // Reserving for the whole set means push_back cannot throw in the loop, where an entry
            // already counted out of the size would be left half removed.
            removed.reserve(m_set.size());
            QZSTDTRC::Trace(QZSTDTRC::c_nLevelCalls, c_szwTraceModule,
                            L"%hs: Threshold=%u, MaxSize=%u bytes, bucket_count=%u",
                            "QZPAR_STRPOOL::StringsPool::CollectGarbage", GetThreshold(),
                            GetMaxSize(), static_cast<uint32_t>(m_set.bucket_count()));
            bool bMetUnused = false;
            for (auto it = m_set.begin(); it != m_set.end();) {
                if (RefOf(it->pEntry).load(std::memory_order_relaxed) != 1) {
                    ++it;
                    continue;
                }
                bMetUnused = true;
                if (!it->bNotUsed) {
                    it->bNotUsed = true;
                    ++nNotUsed;
                    ++it;
                    continue;
                }
                m_nSize.fetch_sub(CountedBytes(it->pEntry), std::memory_order_relaxed);
                removed.push_back(it->pEntry);
                ++nRemoved;
                it = m_set.erase(it);
            }
            // Stays true if the pass met an entry at count 1, even one it has just removed. It
            // takes a pass that meets none to clear the flag.
            m_bHasGarbage.store(bMetUnused, std::memory_order_relaxed);
        }
        RefreshEntryCountNoCS();
    } catch (...) {
        // Only the reservation allocates; without it no pass runs.
        return false;
    }
    QZSTDTRC::Trace(QZSTDTRC::c_nLevelCalls, c_szwTraceModule,
                    L"New size of string pool is %lf Kb (%u strings); nRemoved=%u, nNotUsed=%u\n",
                    GetSize() / 1024.0, GetEntryCount(), nRemoved, nNotUsed);
    // Tracing and freeing happen outside the lock, so other threads are not held up by them. The
    // entries are out of the set and cannot be acquired any more.
    for (PooledString* pEntry : removed) {
        QZSTDTRC::Trace(QZSTDTRC::c_nLevelDebug, c_szwTraceModule,
                        L"Removed string '%ls' from the pool\n", pEntry->m_szwText);
        const int32_t nRef = RefOf(pEntry).load(std::memory_order_relaxed);
        if (nRef != 1) {
            QZSTDTRC::Trace(
                QZSTDTRC::c_nLevelSummary, c_szwTraceModule,
                L"\n\nString '%ls' has wrong reference counter (%u)! Possible leak !!!\n\n\n",
                pEntry->m_szwText, static_cast<uint32_t>(nRef));
        }
        FreeEntry(pEntry);
    }
    return true;
}

StringsPool* GetStringsPool() noexcept { return g_pPool.load(std::memory_order_acquire); }

void CreateStringsPool(uint32_t nMaxSize, uint32_t nThreshold, bool bInterning) {
    // Built before the exchange, so a constructor that throws leaves the current pool in place.
    StringsPool* pNew = new StringsPool(nMaxSize, nThreshold, bInterning);
    delete g_pPool.exchange(pNew, std::memory_order_acq_rel);
}

void CreateStringsPool() {
    CreateStringsPool(StringsPool::c_nDefaultMaxSize, StringsPool::c_nDefaultThreshold, false);
}

void DeleteStringsPool() noexcept { delete g_pPool.exchange(nullptr, std::memory_order_acq_rel); }

PooledStringHolder& PooledStringHolder::operator=(PooledStringHolder&& other) noexcept {
    if (this != &other) {
        // This holder's entry goes back first. The other's reference then moves over without
        // counting, and clearing the other keeps it from being released twice. Without the self
        // test, the entry would be lost here.
        Release();
        m_pEntry = other.m_pEntry;
        m_szwOutside = other.m_szwOutside;
        m_nOutsideChars = other.m_nOutsideChars;
        other.m_pEntry = nullptr;
        other.m_szwOutside = nullptr;
        other.m_nOutsideChars = 0;
    }
    return *this;
}

namespace {

// Gives the current pool or throws the not-initialized error, so its callers need no null test.
StringsPool* RequirePool() {
    StringsPool* pPool = GetStringsPool();
    if (pPool == nullptr) {
        QZERR_throwError(L"QZSTD", QZERR::c_nStdNotInitialized, nullptr, L"QZPAR_STRPOOL");
    }
    return pPool;
}

}  // namespace

void PooledStringHolder::Assign(const PooledStringHolder& other) {
    Release();
    StringsPool* pPool = RequirePool();
    // An entry is shared by counting it up. A holder over an outside text has no entry, so its
    // text is acquired and this holder no longer depends on that memory.
    if (other.m_pEntry != nullptr) {
        pPool->ShareString(other.m_pEntry);
        m_pEntry = other.m_pEntry;
    } else {
        m_pEntry = pPool->AcquireString(other.View());
    }
}

void PooledStringHolder::Acquire(const wchar_t* szwText) {
    Release();
    m_pEntry = RequirePool()->AcquireString(szwText);
}

void PooledStringHolder::Acquire(std::wstring_view text) {
    Release();
    m_pEntry = RequirePool()->AcquireString(text);
}

void PooledStringHolder::Release() noexcept {
    if (m_pEntry != nullptr) {
        if (StringsPool* pPool = GetStringsPool()) {
            pPool->ReleaseString(m_pEntry);
        }
        m_pEntry = nullptr;
    }
    // The outside text is not owned, so it is only forgotten.
    m_szwOutside = nullptr;
    m_nOutsideChars = 0;
}

}  // namespace QZPAR_STRPOOL
