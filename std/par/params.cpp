// The params container: the entry map behind its usage guard, and every
// operation on it.
//
// Writers change the map only once everything that can fail is done: clones
// are made, names acquired and new map nodes allocated first, then bound
// without a further allocation.  Values and names a writer lets go of are
// released after its mark is left.

#include <iterator>
#include <string_view>
#include <utility>
#include <vector>

#include "params_impl.h"
#include "std/base/fatal.h"
#include "std/err/error.h"
#include "std/err/throw.h"

namespace QZPAR {
namespace {

using QZPAR_STRPOOL::PooledStringHolder;

// Null and empty names are refused alike, so Bind never stores an entry with an empty name.
void CheckName(const wchar_t* szwName, const char* szFile = __builtin_FILE(),
               int32_t nLine = __builtin_LINE()) {
    if (szwName == nullptr || *szwName == L'\0') {
        QZSTD_ThrowBadParam("name");
    }
}

void CheckValue(Value* pValue, const char* szFile = __builtin_FILE(),
                int32_t nLine = __builtin_LINE()) {
    if (pValue == nullptr) {
        QZSTD_ThrowBadParam("value");
    }
}

// The two defaults are evaluated where the call stands, so the error carries the file and line of
// the caller, not of this helper.
[[noreturn]] void ThrowAbsent(const wchar_t* szwName, const char* szFile = __builtin_FILE(),
                              int32_t nLine = __builtin_LINE()) {
    QZERR_throwError(L"QZPAR", QZERR::c_nParMissing, {nullptr, szFile, nLine}, szwName);
}

// A key for lookups: the caller's text, nothing allocated.
PooledStringHolder LookupKey(std::wstring_view wsvName) noexcept {
    // NameLess compares holders only, so even a plain lookup needs one. The key is good only while
    // the caller's text lives and must not end up in the map.
    return PooledStringHolder(wsvName);
}

PooledStringHolder AcquireName(std::wstring_view wsvName) {
    PooledStringHolder name;
    name.Acquire(wsvName);
    return name;
}

// Attach takes over the reference added here, so the caller's own reference stays untouched.
QZSTD::CAutoPtr<Value> Share(Value* pValue) noexcept {
    pValue->AddRef();
    QZSTD::CAutoPtr<Value> p;
    p.Attach(pValue);
    return p;
}

}  // namespace

// The usage guard: any number of readers, or one writer alone.  A conflict
// is never waited out: it is a fatal stop that leaves a complete trace.
class CParamsImpl::ReaderMark {
public:
    // Counts this reader in by compare-and-swap: with two readers in, nUsage is 2 and becomes 3. A
    // failed swap reloads nUsage, so the check for a writer runs again on the fresh value before
    // the next try.
    explicit ReaderMark(CParamsImpl& params) noexcept : m_nUsage(params.m_nUsage) {
        int32_t nUsage = m_nUsage.load(std::memory_order_relaxed);
        do {
            if (nUsage < 0) {
                QZSTD_FlushTraceAndCrash();
            }
        } while (!m_nUsage.compare_exchange_weak(nUsage, nUsage + 1, std::memory_order_acquire,
                                                 std::memory_order_relaxed));
    }
    ~ReaderMark() { m_nUsage.fetch_sub(1, std::memory_order_release); }
    ReaderMark(const ReaderMark&) = delete;
    ReaderMark& operator=(const ReaderMark&) = delete;

private:
    std::atomic<int32_t>& m_nUsage;
};

class CParamsImpl::WriterMark {
public:
    explicit WriterMark(CParamsImpl& params) noexcept : m_nUsage(params.m_nUsage) {
        int32_t nIdle = 0;
        // Only an idle count of 0 can become -1, so a reader or writer still in is a conflict,
        // even on the same thread. The destructor adds 1 and brings -1 back to 0.
        if (!m_nUsage.compare_exchange_strong(nIdle, -1, std::memory_order_acquire)) {
            QZSTD_FlushTraceAndCrash();
        }
        // Checked once the mark is held: MakeReadOnly sets the flag under a reader mark, so it
        // cannot turn on while this writer works.
        if (params.IsReadOnly()) {
            QZSTD_FatalTrap();
        }
    }
    ~WriterMark() { m_nUsage.fetch_add(1, std::memory_order_release); }
    WriterMark(const WriterMark&) = delete;
    WriterMark& operator=(const WriterMark&) = delete;

private:
    std::atomic<int32_t>& m_nUsage;
};

bool CParamsImpl::QueryInterface(const char* szClassName, void** ppObject) {
    QZSTD_CheckOutParam(ppObject, "ppObject");
    // A null class name becomes the empty one, which matches nothing and ends in false.
    const std::string_view name = szClassName != nullptr ? szClassName : "";
    QZSTD::QZBase* pFound = nullptr;
    if (name == "QZPAR::Params") {
        *ppObject = static_cast<Params*>(this);
        pFound = static_cast<Params*>(this);
    } else if (name == "QZSTD::QZBaseQI" || name == "QZPAR::EnumValues") {
        *ppObject = static_cast<EnumValues*>(this);
        // Both names are answered through the EnumValues base, so they give the same address. The
        // two interfaces share one count, so it does not matter through which base the reference
        // is added.
        pFound = static_cast<EnumValues*>(this);
    }
    if (pFound == nullptr) {
        *ppObject = nullptr;
        return false;
    }
    pFound->AddRef();
    return true;
}

// The cast gives null for a null pointer as well as for another implementation of Params, so one
// test refuses both. The result is lent, with no reference added.
CParamsImpl* CParamsImpl::ImplOf(Params* pParams, const char* szParam) {
    CParamsImpl* pImpl = dynamic_cast<CParamsImpl*>(pParams);
    if (pImpl == nullptr) {
        QZSTD_ThrowBadParam(szParam);
    }
    return pImpl;
}

// Looks one level deep only: a value passes if its container holds this one further down, or if it
// is pointed here after it was added. The walks meet such cycles with their NestingGuard. pValue
// must not be null.
void CParamsImpl::CheckNotSelf(Value* pValue) {
    if (pValue->GetType() == VT_PARAMS &&
        static_cast<ParamsValue*>(pValue)->GetValue() == static_cast<Params*>(this)) {
        QZSTD_ThrowBadParam("value");
    }
}

// Fills a container nobody else can see yet, so the copy needs no mark. On an error pCopy takes
// the entries made so far with it and *ppParams stays null.
void CParamsImpl::CloneInto(Params** ppParams, bool bDeep) {
    QZSTD_CheckOutParam(ppParams, "ppParams");
    ReaderMark mark(*this);
    NestingGuard level;
    QZSTD::CAutoPtr<CParamsImpl> pCopy;
    NewPooled(pCopy);
    for (const auto& [name, pValue] : m_entries) {
        QZSTD::CAutoPtr<Value> pNew;
        // Clone asks every value for its own copy; CloneDeep rebuilds params values around copied
        // containers and shares all other values, arrays included.
        if (!bDeep) {
            pValue->Clone(pNew.Out());
        } else if (pValue->GetType() == VT_PARAMS) {
            Params* pNested = static_cast<ParamsValue*>(pValue.Get())->GetValue();
            QZSTD::CAutoPtr<Params> pNestedCopy;
            // A params value may hold no container; its copy is then a new wrapper around null.
            if (pNested != nullptr) {
                pNested->CloneDeep(pNestedCopy.Out());
            }
            QZSTD::CAutoPtr<CParamsValue> pWrapper;
            NewPooled(pWrapper);
            pWrapper->SetValue(pNestedCopy.Get());
            pNew.Attach(pWrapper.Detach());
        } else {
            pNew = Share(pValue.Get());
        }
        const auto& key = name;  // a lambda cannot capture a structured binding in clang 14
        // Entries come in sorted order, so the end is the right hint for each of them.
        QZERR_NoMemoryAsError(
            [&] { pCopy->m_entries.emplace_hint(pCopy->m_entries.end(), key, std::move(pNew)); });
    }
    *ppParams = static_cast<Params*>(pCopy.Detach());
}

void CParamsImpl::Clone(Params** ppParams) { CloneInto(ppParams, false); }

void CParamsImpl::CloneDeep(Params** ppParams) { CloneInto(ppParams, true); }

// Orders by entry count, then by the first differing name or value in map order: {z} against {a,
// b} gives -1 without a look at the names. There is no shortcut for a container compared with
// itself, so a cycle is walked until the guard throws.
int32_t CParamsImpl::Compare(Params* pParams) {
    CParamsImpl* pOther = ImplOf(pParams, "pParams");
    ReaderMark mark(*this);
    NestingGuard level;
    const size_t nSize = m_entries.size();
    const size_t nOtherSize = pOther->m_entries.size();
    if (nSize != nOtherSize) {
        return nSize < nOtherSize ? -1 : 1;
    }
    for (auto a = m_entries.begin(), b = pOther->m_entries.begin(); a != m_entries.end();
         ++a, ++b) {
        int32_t nResult = CompareNames(a->first.View(), b->first.View());
        if (nResult == 0) {
            nResult = a->second->Compare(b->second.Get());
        }
        if (nResult != 0) {
            return nResult;
        }
    }
    return 0;
}

void CParamsImpl::Bind(const wchar_t* szwName, Value* pValue, BindMode eMode) {
    // The value goes first: a call with both arguments null reports "value", and CheckNotSelf
    // dereferences it.
    CheckValue(pValue);
    CheckName(szwName);
    CheckNotSelf(pValue);
    const std::wstring_view wsvName(szwName);
    // Declared before the mark and so destroyed after it: the release of an old value, perhaps a
    // whole tree, runs with this container unmarked.
    QZSTD::CAutoPtr<Value> pOld;
    WriterMark mark(*this);
    // Names often come in order (a document is read in the order it was
    // written): one comparison with the last entry then finds the place.
    auto it = m_entries.end();
    // With entries a and c, a new d sorts after c and keeps end(); c itself steps back to the last
    // entry; b needs lower_bound, which gives c, the place to insert before.
    if (!m_entries.empty()) {
        const int32_t nLast = CompareNames(std::prev(it)->first.View(), wsvName);
        if (nLast == 0) {
            --it;
        } else if (nLast > 0) {
            it = m_entries.lower_bound(LookupKey(wsvName));
        }
    }
    if (it != m_entries.end() && CompareNames(it->first.View(), wsvName) == 0) {
        if (eMode == BindMode::Add) {
            QZERR_throwError(L"QZPAR", QZERR::c_nParExists, nullptr, szwName);
        }
        pOld = std::move(it->second);
        it->second = Share(pValue);
        return;
    }
    if (eMode == BindMode::Set) {
        ThrowAbsent(szwName);
    }
    // Name, value and node are ready before the node is linked in, so a failure on the way leaves
    // the map as it was.
    QZERR_NoMemoryAsError([&] { m_entries.emplace_hint(it, AcquireName(wsvName), Share(pValue)); });
}

void CParamsImpl::AddValue(const wchar_t* szwName, Value* pValue) {
    Bind(szwName, pValue, BindMode::Add);
}

void CParamsImpl::ReplaceValue(const wchar_t* szwName, Value* pValue) {
    Bind(szwName, pValue, BindMode::Replace);
}

void CParamsImpl::SetValue(const wchar_t* szwName, Value* pValue) {
    Bind(szwName, pValue, BindMode::Set);
}

bool CParamsImpl::DeleteValue(const wchar_t* szwName, bool bThrowIfAbsent) {
    CheckName(szwName);
    // Takes the node that extract unlinks without freeing, and outlives the mark.
    EntryMap::node_type dropped;
    WriterMark mark(*this);
    auto it = m_entries.find(LookupKey(szwName));
    if (it == m_entries.end()) {
        if (bThrowIfAbsent) {
            ThrowAbsent(szwName);
        }
        return false;
    }
    dropped = m_entries.extract(it);
    return true;
}

void CParamsImpl::GetValue(const wchar_t* szwName, Value** ppValue) {
    if (!GetValueNoThrow(szwName, ppValue)) {
        ThrowAbsent(szwName);
    }
}

// Only absence is told by the return value; bad arguments still throw. When the result is false,
// *ppValue is still null.
bool CParamsImpl::GetValueNoThrow(const wchar_t* szwName, Value** ppValue) {
    QZSTD_CheckOutParam(ppValue, "ppValue");
    CheckName(szwName);
    ReaderMark mark(*this);
    auto it = m_entries.find(LookupKey(szwName));
    if (it == m_entries.end()) {
        return false;
    }
    // Added while the mark keeps writers out, so the entry cannot be dropped between the lookup
    // and this line. The caller owns the reference.
    it->second->AddRef();
    *ppValue = it->second.Get();
    return true;
}

void CParamsImpl::GetNames(QZSTD::WStringArray* pNames) {
    if (pNames == nullptr) {
        QZSTD_ThrowBadParam("pNames");
    }
    ReaderMark mark(*this);
    QZSTD_AllocWStringArray(static_cast<int32_t>(m_entries.size()), *pNames);
    try {
        size_t i = 0;
        for (const auto& entry : m_entries) {
            const std::wstring_view name = entry.first.View();
            pNames->m_pwstr[i++] =
                QZSTD_AllocWString(name.data(), static_cast<int32_t>(name.size()));
        }
    } catch (...) {
        // The caller must not be left with a half-filled array, so the names made so far are freed
        // before the error goes on.
        QZSTD_FreeWStringArray(*pNames);
        throw;
    }
}

void CParamsImpl::Clear() {
    EntryMap dropped;
    WriterMark mark(*this);
    dropped.swap(m_entries);
}

bool CParamsImpl::DoesExist(const wchar_t* szwName) {
    CheckName(szwName);
    ReaderMark mark(*this);
    return m_entries.find(LookupKey(szwName)) != m_entries.end();
}

void CParamsImpl::CopyFrom(Params* pSrc) {
    QZERR_NoMemoryAsError([&] {
        CParamsImpl* pSource = ImplOf(pSrc, "pSrc");
        // Released only after the writer mark is left: the values this container
        // lets go of, and the nodes of new names until they are merged in.
        std::vector<std::pair<EntryMap::iterator, QZSTD::CAutoPtr<Value>>> rebound;
        EntryMap fresh;
        // The clones come first, under a reader mark: a source that holds this
        // container somewhere in its tree clones it like any other.
        std::vector<QZSTD::CAutoPtr<Value>> clones;
        {
            // A clone that comes back to this container takes a reader mark, which would conflict
            // with a writer mark. The block must end before the writer mark below, which demands a
            // count of 0.
            ReaderMark readMark(*this);
            clones.reserve(pSource->m_entries.size());
            for (const auto& entry : pSource->m_entries) {
                QZSTD::CAutoPtr<Value> pClone;
                entry.second->Clone(pClone.Out());
                clones.push_back(std::move(pClone));
            }
        }
        WriterMark mark(*this);
        rebound.reserve(clones.size());
        size_t i = 0;
        for (const auto& entry : pSource->m_entries) {
            // clones[i] belongs to the i-th source entry, so this loop has to visit the source in
            // the same order as the one above.
            auto it = m_entries.find(entry.first);
            if (it == m_entries.end()) {
                fresh.emplace_hint(fresh.end(), entry.first, std::move(clones[i]));
            } else {
                rebound.emplace_back(it, std::move(clones[i]));
            }
            ++i;
        }
        // Then bind, without allocating.
        for (auto& [it, pValue] : rebound) {
            // The iterators are still good, since nothing was inserted or erased after the
            // lookups. The old values end up in rebound.
            std::swap(it->second, pValue);
        }
        // Relinks the nodes; none stays behind, as fresh holds only names this map lacked.
        m_entries.merge(fresh);
    });
}

void CParamsImpl::MoveFrom(Params* pSrc) {
    CParamsImpl* pSource = ImplOf(pSrc, "pSrc");
    // A second writer mark on the same container would be a fatal stop, so this case is refused as
    // an ordinary error first.
    if (pSource == this) {
        QZSTD_ThrowBadParam("pSrc");
    }
    // Values are taken over as they are, not cloned, so one that wraps this container has to be
    // refused while both sides are unchanged.
    for (const auto& entry : pSource->m_entries) {
        CheckNotSelf(entry.second.Get());
    }
    EntryMap dropped;
    WriterMark mark(*this);
    // The source's writer mark and read-only check come before anything here
    // changes.
    WriterMark sourceMark(*pSource);
    while (!pSource->m_entries.empty()) {
        auto node = pSource->m_entries.extract(pSource->m_entries.begin());
        auto it = m_entries.find(node.key());
        if (it == m_entries.end()) {
            m_entries.insert(std::move(node));
        } else {
            // For a name on both sides, say 0 here and 20 in the source, the entry here keeps its
            // node and gets 20, and the source node carries 0 into dropped.
            std::swap(it->second, node.mapped());
            dropped.insert(std::move(node));
        }
    }
}

uint32_t CParamsImpl::GetSize() {
    ReaderMark mark(*this);
    return static_cast<uint32_t>(m_entries.size());
}

void CParamsImpl::MakeReadOnly() {
    ReaderMark mark(*this);
    NestingGuard level;
    // Set before the walk, so it stays set if a deeper level throws. Containers inside arrays are
    // not reached.
    m_bReadOnly.store(true, std::memory_order_release);
    for (const auto& entry : m_entries) {
        if (entry.second->GetType() != VT_PARAMS) {
            continue;
        }
        if (Params* pNested = static_cast<ParamsValue*>(entry.second.Get())->GetValue()) {
            pNested->MakeReadOnly();
        }
    }
}

void CParamsImpl::EnumerateValues(EnumValuesCallback* pCallback) {
    if (pCallback == nullptr) {
        QZSTD_ThrowBadParam("pCallback");
    }
    // Held across every callback: the callback may read this container, but a write to it is a
    // conflict. Name and value are lent for the call, with no reference added.
    ReaderMark mark(*this);
    for (const auto& entry : m_entries) {
        pCallback->OnValue(entry.first.GetText(), entry.second.Get());
    }
}

}  // namespace QZPAR
