// The shared strings pool: reference-counted copies of wide texts for the
// names of params entries, the texts of string values and the names the
// thread store keeps.
//
// There is one pool per process, created by the framework's first
// initialisation and destroyed by its last deinitialisation.  With interning
// off (the way this system runs) every acquisition makes a private counted
// entry, freed when its last holder releases it.  With interning on, equal
// texts of up to 200 UTF-16 units share one entry kept in a hash set; entries
// nobody holds stay a while as garbage and a lazy two-pass collection removes
// them.
//
// Entries live on the framework heap: holding one across the framework's last
// deinitialisation is not supported.  A release that finds no pool changes
// nothing (the entry is neither counted down nor freed).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unordered_set>

#include "std/base/autoptr.h"
#include "std/thr/critsec.h"

namespace QZPAR_STRPOOL {

// One entry, a single framework-heap block: the count and lengths sit just
// before the characters, which end with a zero.
struct PooledString {
    int32_t m_nRef;     // changed only atomically (std::atomic_ref)
    int32_t m_nLength;  // UTF-16 units
    int32_t m_nChars;   // wchar_t elements before the terminating zero
    wchar_t m_szwText[1];

    std::wstring_view View() const noexcept {
        return std::wstring_view(m_szwText, static_cast<size_t>(m_nChars));
    }
};

class StringsPool {
public:
    static constexpr uint32_t c_nDefaultMaxSize = 0xA00000;
    static constexpr uint32_t c_nDefaultThreshold = 10000;

    // A pool with an empty set of 8 buckets and its own lock; then
    // ResizeHashIfNeededNoCS(nMaxSize).  Throws on allocation failure.
    StringsPool(uint32_t nMaxSize, uint32_t nThreshold, bool bInterning);
    // Frees the set, never the entries: those still held stay valid.
    ~StringsPool();
    StringsPool(const StringsPool&) = delete;
    StringsPool& operator=(const StringsPool&) = delete;

    // An entry for the text with one reference for the caller; null is the
    // empty text.  Throws QZSTD 1183 when the framework heap has no memory,
    // 1191 for a text longer than 2^31 - 1 UTF-16 units.
    PooledString* AcquireString(const wchar_t* szwText);
    PooledString* AcquireString(std::wstring_view text);
    // Gives back one reference.  A count that goes negative is a fatal stop.
    void ReleaseString(PooledString* pEntry) noexcept;
    // Adds a reference for a holder that shares the entry.
    void ShareString(PooledString* pEntry) noexcept;
    // Stores MaxSize and derives Threshold (10000 below 400000 bytes, else
    // MaxSize / 40).  The set's buckets are left as they are.
    void ResizeHashIfNeededNoCS(uint32_t nMaxSize) noexcept;
    // Runs one collection pass when the collection condition holds; returns
    // whether a pass ran.
    bool CollectGarbage() noexcept;

    // Observers (read without the lock).
    uint32_t GetEntryCount() const noexcept { return m_nEntries.load(std::memory_order_relaxed); }
    uint32_t GetSize() const noexcept { return m_nSize.load(std::memory_order_relaxed); }
    uint32_t GetMaxSize() const noexcept { return m_nMaxSize.load(std::memory_order_relaxed); }
    uint32_t GetThreshold() const noexcept { return m_nThreshold.load(std::memory_order_relaxed); }
    bool HasGarbage() const noexcept { return m_bHasGarbage.load(std::memory_order_relaxed); }
    bool IsInterning() const noexcept { return m_bInterning; }

private:
    struct SetItem {
        PooledString* pEntry;
        uint32_t nHash;
        mutable bool bNotUsed;
    };
    struct SetKey {
        std::wstring_view text;
        uint32_t nHash;
    };
    struct SetHash {
        using is_transparent = void;
        size_t operator()(const SetItem& item) const noexcept { return item.nHash; }
        size_t operator()(const SetKey& key) const noexcept { return key.nHash; }
    };
    struct SetEqual {
        using is_transparent = void;
        static std::wstring_view Text(const SetItem& item) noexcept { return item.pEntry->View(); }
        static std::wstring_view Text(const SetKey& key) noexcept { return key.text; }
        template <class A, class B>
        bool operator()(const A& a, const B& b) const noexcept {
            return Text(a) == Text(b);
        }
    };
    using EntrySet = std::unordered_set<SetItem, SetHash, SetEqual>;

    bool CollectionConditionHolds() const noexcept;
    // The set's element for this very entry, or end().
    EntrySet::iterator FindInSetNoCS(PooledString* pEntry) noexcept;
    bool IsInSetNoCS(PooledString* pEntry) noexcept;
    void RefreshEntryCountNoCS() noexcept;

    EntrySet m_set;
    std::atomic<uint32_t> m_nEntries{0};
    QZSTD::CAutoPtr<QZSTD::CriticalSection> m_pCS;
    std::atomic<uint32_t> m_nChecks{0};
    std::atomic<uint32_t> m_nReleases{0};
    std::atomic<uint32_t> m_nSize{0};
    std::atomic<uint32_t> m_nMaxSize{0};
    std::atomic<uint32_t> m_nThreshold{0};
    std::atomic<uint32_t> m_nCollecting{0};
    const bool m_bInterning;
    std::atomic<bool> m_bHasGarbage{false};
};

// The process-wide pool, or null outside the framework's initialisation.
StringsPool* GetStringsPool() noexcept;

// Stages of the framework's counted start-up and shut-down: a pool with the
// limits 0xA00000 bytes and 10000 entries and interning off, replacing
// (destroying) any pool held before; and its deletion.
void CreateStringsPool();
void DeleteStringsPool() noexcept;
// The same with other limits; bInterning is the test hook for the interning
// rules.  Only while no entry of the pool held before is in use.
void CreateStringsPool(uint32_t nMaxSize, uint32_t nThreshold, bool bInterning);

// A name: either a pooled entry (stored keys, string values) or an outside
// text lent by the caller (lookup keys built on the stack, which allocate
// nothing).  Its text is the entry's, else the outside text, else "".
class PooledStringHolder {
public:
    PooledStringHolder() noexcept = default;
    // A lookup key over the caller's text; the text must outlive the holder.
    explicit PooledStringHolder(std::wstring_view outside) noexcept
        : m_szwOutside(outside.data()), m_nOutsideChars(outside.size()) {}
    // Copies share the entry (or acquire the outside text).
    PooledStringHolder(const PooledStringHolder& other) { Assign(other); }
    PooledStringHolder(PooledStringHolder&& other) noexcept
        : m_pEntry(other.m_pEntry),
          m_szwOutside(other.m_szwOutside),
          m_nOutsideChars(other.m_nOutsideChars) {
        other.m_pEntry = nullptr;
        other.m_szwOutside = nullptr;
        other.m_nOutsideChars = 0;
    }
    PooledStringHolder& operator=(const PooledStringHolder& other) {
        if (this != &other) {
            Assign(other);
        }
        return *this;
    }
    PooledStringHolder& operator=(PooledStringHolder&& other) noexcept;
    ~PooledStringHolder() { Release(); }

    // Releases what is held; then shares the source's entry, or acquires the
    // source's text ("" when it has none).  Throws when no pool exists (QZSTD
    // 1185) or the heap has no memory (1183); the holder is empty then.
    void Assign(const PooledStringHolder& other);
    // Releases what is held and acquires the text (null is "").
    void Acquire(const wchar_t* szwText);
    void Acquire(std::wstring_view text);
    // Releases the entry, if any, and clears both pointers.
    void Release() noexcept;

    const wchar_t* GetText() const noexcept {
        if (m_pEntry != nullptr) {
            return m_pEntry->m_szwText;
        }
        return m_szwOutside != nullptr ? m_szwOutside : L"";
    }
    std::wstring_view View() const noexcept {
        if (m_pEntry != nullptr) {
            return m_pEntry->View();
        }
        return std::wstring_view(m_szwOutside != nullptr ? m_szwOutside : L"", m_nOutsideChars);
    }
    PooledString* GetEntry() const noexcept { return m_pEntry; }

private:
    PooledString* m_pEntry = nullptr;
    const wchar_t* m_szwOutside = nullptr;
    size_t m_nOutsideChars = 0;
};

}  // namespace QZPAR_STRPOOL
