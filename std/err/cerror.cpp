// The error object: fields, formatting, nested chains, copies and the
// localisation record.  Chains of nested errors and of replaced localisation
// records are copied and destroyed by iteration, so a long chain cannot
// exhaust the stack.
#include "cerror.h"

#include <new>

#include "format.h"
#include "std/trc/trace.h"

namespace QZERR {

namespace {

// Releases the next element of a chain (a nested error, a replaced
// localisation record) from the destructor of the element before it, without
// descending: the outermost such destructor on the thread releases the
// elements one after another, and a destructor that runs inside that loop
// only hands its own link over to it.
template <class T>
class ChainRelease {
public:
    // For a chain A, B, C, the destructor of A calls this with B and starts the loop. Dropping B
    // runs its destructor, which calls in again with C, finds the flag set, parks C and returns.
    // The loop then picks C up, so the stack depth stays the same for two links or a million.
    static void Release(T* pNext) {
        if (pNext == nullptr) {
            return;
        }
        if (t_bActive) {
            // The slot holds one link. A second one offered before the loop has taken the first is
            // released on the spot, nested inside the running destructor.
            if (t_pPending == nullptr) {
                t_pPending = pNext;
            } else {
                pNext->Release();
            }
            return;
        }
        t_bActive = true;
        while (pNext != nullptr) {
            // Cleared before each release, because an element that others still reference only
            // loses a count. Its destructor does not run, nothing is parked, and the loop must end
            // there rather than see the old link again.
            t_pPending = nullptr;
            pNext->Release();
            pNext = t_pPending;
        }
        t_bActive = false;
    }

private:
    // One flag and slot per thread and per T, so a localisation chain dropped by an error's
    // destructor runs its own loop even inside an error chain's loop.
    static inline thread_local bool t_bActive = false;
    static inline thread_local T* t_pPending = nullptr;
};

}  // namespace

// Detaching empties the member and hands its reference over, so the member's own destructor has
// nothing left to release recursively.
CError::LocInfo::~LocInfo() { ChainRelease<LocInfo>::Release(m_pPrevious.Detach()); }

CError::~CError() {
    m_pLocInfo.Reset();
    ChainRelease<Error>::Release(m_pNested.Detach());
}

bool CError::Init(const wchar_t* szwModule, int32_t nCode, const char* szFile, int32_t nLine,
                  const wchar_t* szwFormat, bool bNoTrace) {
    return detail::Guarded([&] {
        if (!bNoTrace) {
            QZSTDTRC::Trace(QZSTDTRC::c_nLevelFull, szwModule != nullptr ? szwModule : L"",
                            L"Error %u/0x%X occured in %hs@%d\n", static_cast<uint32_t>(nCode), 0u,
                            szFile != nullptr ? szFile : "", nLine);
        }
        // Nested error and localisation record are left as they are; only the plain fields are
        // filled here.
        m_nSubcode.store(0, std::memory_order_relaxed);
        m_wstrModule = szwModule != nullptr ? szwModule : L"";
        m_nCode = nCode;
        m_strFile = szFile != nullptr ? szFile : "";
        m_nLine = nLine;
        // An explicit format wins; null or empty falls back to the text registered for module and
        // code. If that is missing too, the template stays empty and FormatMessageV later succeeds
        // without changing anything.
        if (szwFormat != nullptr && *szwFormat != L'\0') {
            m_wstrTemplate = szwFormat;
        } else if (!detail::LookupText(detail::RegistryKind::Descriptions, m_wstrModule.c_str(),
                                       nCode, m_wstrTemplate)) {
            m_wstrTemplate.clear();
        }
        // Until FormatMessageV runs, the message is the raw template with its placeholders.
        m_wstrMessage = m_wstrTemplate;
        return QZERR_IsInternalFault(this);
    });
}

// The capacity counts the terminator: with 10, a text of 9 units fits, while one of 10 returns
// false and keeps the previous message. From c_nMaxMessageCapacity upwards a long text is cut
// instead of refused.
bool CError::FormatMessageV(va_list args, uint32_t nCapacity) {
    return detail::Guarded([&] {
        if (m_wstrTemplate.empty() || nCapacity == 0) {
            return true;
        }
        std::wstring wstrText = FormatErrorText(m_wstrTemplate.c_str(), args);
        if (nCapacity >= c_nMaxMessageCapacity) {
            CutToUnits(wstrText, c_nMaxMessageCapacity - 1);
        } else if (TextUnits(wstrText) >= nCapacity) {
            return false;
        }
        // The text is built before the lock is taken, so only the swap of the message happens
        // under it.
        detail::ModuleLock lock;
        m_wstrMessage = std::move(wstrText);
        return true;
    });
}

bool CError::FormatMessageText(va_list args) { return FormatMessageV(args, c_nMaxMessageCapacity); }

bool CError::QueryInterface(const char* szName, void** ppObject) {
    QZSTD_CheckOutParam(ppObject, "ppObject");
    void* pFound =
        QZSTD::FindInterfaceOf<Error, Error2, ErrorLocalization2, ErrorLocalization>(this, szName);
    if (pFound == nullptr) {
        return false;
    }
    // The caller receives a reference of its own and must release it.
    AddRef();
    *ppObject = pFound;
    return true;
}

// Takes its own reference, so the caller keeps the one it holds; null removes the nested error. If
// B is already nested in A, B.SetNestedError(A) walks from A to B, meets itself and returns with
// the old link unchanged.
void CError::SetNestedError(Error* pError) {
    detail::ModuleLock lock;
    // Refuse a chain that leads back to this error: it would never be freed
    // and every walk along it would loop.
    Error* pSelf = this;
    for (Error* p = pError; p != nullptr;) {
        if (p == pSelf) {
            return;
        }
        CError* pImpl = dynamic_cast<CError*>(p);
        p = pImpl != nullptr ? pImpl->m_pNested.Get() : nullptr;
    }
    // Counted before the old link is given up: when pError is the error already nested here,
    // releasing first could destroy it.
    if (pError != nullptr) {
        pError->AddRef();
    }
    // Declared after the lock, so the old chain is released on return, once the new link is in
    // place and before the lock is dropped.
    QZSTD::CAutoPtr<Error> pOld(m_pNested.Detach());
    m_pNested.Attach(pError);
}

void CError::SetNestedErrorFrom(Error2* pError2) {
    SetNestedError(pError2 != nullptr ? pError2->GetError() : nullptr);
}

void CError::GetNestedError(Error** ppError) {
    detail::ModuleLock lock;
    // A pointer that is already set is not overwritten, so callers must pass one initialised to
    // null. It stays null when nothing is nested.
    if (ppError != nullptr && *ppError == nullptr && m_pNested) {
        m_pNested->AddRef();
        *ppError = m_pNested.Get();
    }
}

void CError::GetNestedError2(Error2** ppError2) {
    detail::ModuleLock lock;
    if (ppError2 != nullptr && *ppError2 == nullptr && m_pNested) {
        Error2* p = m_pNested->GetError2();
        p->AddRef();
        *ppError2 = p;
    }
}

// Leaves the nested link to Clone. The target must have no localisation record yet, since
// m_pLocInfo is not touched when the source has none.
void CError::CopyFieldsFrom(const CError& other) {
    m_nCode = other.m_nCode;
    m_nSubcode.store(other.m_nSubcode.load(std::memory_order_relaxed), std::memory_order_relaxed);
    m_wstrTemplate = other.m_wstrTemplate;
    m_wstrMessage = other.m_wstrMessage;
    m_wstrModule = other.m_wstrModule;
    m_strFile = other.m_strFile;
    m_nLine = other.m_nLine;
    // The record and the records it replaced, each copy with a count of 1.
    LocInfo* pTail = nullptr;
    for (const LocInfo* pRecord = other.m_pLocInfo.Get(); pRecord != nullptr;
         pRecord = pRecord->m_pPrevious.Get()) {
        LocInfo* pCopy = new LocInfo;
        // Each copy joins the chain before its strings are filled, so an allocation that throws
        // leaves it owned and freed with the target.
        if (pTail == nullptr) {
            m_pLocInfo.Attach(pCopy);
        } else {
            pTail->m_pPrevious.Attach(pCopy);
        }
        pCopy->m_nFormatId = pRecord->m_nFormatId;
        pCopy->m_wstrTemplate = pRecord->m_wstrTemplate;
        pCopy->m_wstrModule = pRecord->m_wstrModule;
        pCopy->m_vecParams = pRecord->m_vecParams;
        pTail = pCopy;
    }
}

// Copies the whole nested chain front to back. A failure part way returns false and pHead frees
// what was built; with a null ppError2 the finished copy is dropped the same way.
bool CError::Clone(Error2** ppError2) {
    if (ppError2 != nullptr) {
        QZSTD_CheckOutParam(ppError2, "ppError2");
    }
    return detail::Guarded([&] {
        detail::ModuleLock lock;
        QZSTD::CAutoPtr<CError> pHead;
        CError* pTail = nullptr;
        Error* pSource = this;
        while (pSource != nullptr) {
            CError* pImpl = dynamic_cast<CError*>(pSource);
            QZSTD::CAutoPtr<Error> pCopy;
            if (pImpl == nullptr) {
                // An error of another implementation copies itself and ends
                // the walk.
                Error2* pForeign = nullptr;
                if (!pSource->GetError2()->Clone(&pForeign)) {
                    return false;
                }
                // Takes over the reference that Clone returned, without another AddRef.
                pCopy.Attach(pForeign->GetError());
                pSource = nullptr;
            } else {
                CError* pNew = new (std::nothrow) CError;
                if (pNew == nullptr) {
                    return false;
                }
                pCopy.Attach(pNew);
                pNew->CopyFieldsFrom(*pImpl);
                pSource = pImpl->m_pNested.Get();
            }
            if (pTail == nullptr) {
                // The first source is this object, so the first copy is a CError and the static
                // cast holds.
                pHead.Attach(static_cast<CError*>(pCopy.Detach()));
                pTail = pHead.Get();
            } else {
                Error* pLink = pCopy.Detach();
                pTail->m_pNested.Attach(pLink);
                pTail = dynamic_cast<CError*>(pLink);
                if (pTail == nullptr) {
                    break;
                }
            }
        }
        if (ppError2 != nullptr) {
            *ppError2 = pHead.Detach();
        }
        return true;
    });
}

void CError::SetLocId(const LocArgs* pArgs) { SetLocInfo(pArgs, L""); }

uint32_t CError::GetLocFormatId() {
    detail::ModuleLock lock;
    return m_pLocInfo ? m_pLocInfo->m_nFormatId : 0;
}

// The pointer outlives a later SetLocInfo, because the replaced record stays in the m_pPrevious
// chain until the error is destroyed.
const wchar_t* CError::GetLocTemplate() {
    detail::ModuleLock lock;
    return m_pLocInfo ? m_pLocInfo->m_wstrTemplate.c_str() : L"";
}

const wchar_t* CError::GetLocParam(uint32_t nIndex) {
    detail::ModuleLock lock;
    // Indexes start at 1: with two parameters, 1 and 2 give text, while 0 and 3 give an empty
    // string.
    if (!m_pLocInfo || nIndex == 0 || nIndex > 1024 || nIndex > m_pLocInfo->m_vecParams.size()) {
        return L"";
    }
    return m_pLocInfo->m_vecParams[nIndex - 1].c_str();
}

uint32_t CError::GetLocParamCount() {
    detail::ModuleLock lock;
    return m_pLocInfo ? static_cast<uint32_t>(m_pLocInfo->m_vecParams.size()) : 0;
}

bool CError::IsLocalized() {
    detail::ModuleLock lock;
    // SetLocId(nullptr) stores a record holding only a module name, which does not count as
    // localised.
    return m_pLocInfo && (m_pLocInfo->m_nFormatId != 0 || !m_pLocInfo->m_wstrTemplate.empty());
}

const wchar_t* CError::GetLocModule() {
    detail::ModuleLock lock;
    return m_pLocInfo ? m_pLocInfo->m_wstrModule.c_str() : m_wstrModule.c_str();
}

void CError::SetLocInfo(const LocArgs* pArgs, const wchar_t* szwTemplate) {
    detail::Guarded([&] {
        QZSTD::CAutoPtr<LocInfo> pRecord(new LocInfo);
        const uint32_t nFormatId = pArgs != nullptr ? pArgs->m_nFormatId : 0;
        if (nFormatId != 0) {
            // Parameters end at the first null: {"a", null, "c"} stores just "a".
            for (const wchar_t* szwArg : pArgs->m_aszwArgs) {
                if (szwArg == nullptr) {
                    break;
                }
                pRecord->m_vecParams.emplace_back(szwArg);
            }
        }
        if (pArgs != nullptr && pArgs->m_szwModule != nullptr && *pArgs->m_szwModule != L'\0') {
            pRecord->m_wstrModule = pArgs->m_szwModule;
        } else {
            pRecord->m_wstrModule = GetModuleName();
        }
        if (nFormatId != 0) {
            pRecord->m_wstrTemplate =
                BuildLocalizedText(pRecord->m_wstrModule.c_str(), nFormatId,
                                   szwTemplate != nullptr ? szwTemplate : L"");
            pRecord->m_nFormatId = nFormatId;
        }
        detail::ModuleLock lock;
        // The old record goes beneath the new one instead of being freed, which keeps pointers
        // from the getters valid. All that can throw has run by now, so a failure leaves the
        // current record in place.
        pRecord->m_pPrevious.Attach(m_pLocInfo.Detach());
        m_pLocInfo.Attach(pRecord.Detach());
    });
}

}  // namespace QZERR
