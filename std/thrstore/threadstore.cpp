// The thread store, its process-wide holder, the clean-up of ending threads
// and the request-id lookup.
//
// The holder has its own lock, which exists for the whole process: the
// start-up and shut-down swap the store under it, and every user takes its
// reference to the store under it.  A thread that ends while the framework
// shuts down therefore finds either a store it holds a reference to, or
// none; it never reaches a released one.
#include "std/thrstore/threadstore.h"

#include <windows.h>

#include <mutex>
#include <utility>

#include "platform/utf.h"
#include "std/base/fatal.h"
#include "std/err/error.h"
#include "std/err/throw.h"
#include "std/time/measurer.h"
#include "std/trc/trace.h"
#include "threadstore_impl.h"

namespace THRST {

uint32_t HashName(std::wstring_view wsvName) noexcept { return QZPLAT::HashUtf16Units(wsvName); }

// --- One thread's objects ------------------------------------------------------

ThreadObjectsImpl::ThreadObjectsImpl() : m_mapObjects(8) { m_mapObjects.max_load_factor(1.0f); }

bool ThreadObjectsImpl::Find(std::wstring_view wsvName, QZSTD::QZBase** ppObj) {
    auto it = m_mapObjects.find(wsvName);
    if (it == m_mapObjects.end()) {
        return false;
    }
    if (ppObj != nullptr) {
        it->second.CopyTo(ppObj);
    }
    return true;
}

bool ThreadObjectsImpl::Add(const wchar_t* szwName, QZSTD::QZBase* pObj) {
    if (m_mapObjects.find(std::wstring_view(szwName)) != m_mapObjects.end()) {
        return false;
    }
    QZPAR_STRPOOL::PooledStringHolder name;
    name.Acquire(szwName);
    pObj->AddRef();
    m_mapObjects.emplace(std::move(name), QZSTD::CAutoPtr<QZSTD::QZBase>(pObj));
    return true;
}

void ThreadObjectsImpl::Remove(std::wstring_view wsvName, QZSTD::QZBase** ppObj) {
    auto it = m_mapObjects.find(wsvName);
    if (it == m_mapObjects.end()) {
        return;
    }
    if (ppObj != nullptr) {
        it->second.CopyTo(ppObj);
    }
    // The object may run code when it is released: leave the map first.
    QZSTD::CAutoPtr<QZSTD::QZBase> pRemoved = std::move(it->second);
    m_mapObjects.erase(it);
}

void ThreadObjectsImpl::TraceCleanup() {
    int32_t nOthers = 0;
    for (const auto& [name, pObj] : m_mapObjects) {
        if (name.View().starts_with(c_wsvFrameworkPrefix)) {
            continue;
        }
        ++nOthers;
        QZSTDTRC::Trace(QZSTDTRC::c_nLevelSummary, L"THRST",
                        L"TLS cleanup: object %p ('%ls') will be cleaned",
                        static_cast<const void*>(pObj.Get()), name.GetText());
    }
    if (nOthers > 0) {
        QZSTDTRC::Trace(QZSTDTRC::c_nLevelSummary, L"THRST", L"TLS cleanup: %d objects deleted",
                        nOthers);
    }
}

}  // namespace THRST

namespace {

// --- The holder and the clean-up of ending threads -----------------------------

struct StoreHolder {
    std::mutex m_lock;
    QZSTD::ThreadStore* m_pStore = nullptr;  // one reference, guarded by m_lock
};

// Constant-initialised and never destroyed: threads end after the static
// destructors too.
constinit StoreHolder g_holder;

// The process's store with a reference, or empty.
QZSTD::CAutoPtr<QZSTD::ThreadStore> TakeStore() noexcept {
    std::lock_guard<std::mutex> guard(g_holder.m_lock);
    if (g_holder.m_pStore != nullptr) {
        g_holder.m_pStore->AddRef();
    }
    return QZSTD::CAutoPtr<QZSTD::ThreadStore>(g_holder.m_pStore);
}

// Puts pNew (its reference taken over) into the holder and releases the
// store held before, outside the lock: its destruction releases objects,
// which may run any code.
void SwapStore(QZSTD::ThreadStore* pNew) {
    QZSTD::ThreadStore* pOld = nullptr;
    {
        std::lock_guard<std::mutex> guard(g_holder.m_lock);
        pOld = std::exchange(g_holder.m_pStore, pNew);
    }
    if (pOld != nullptr) {
        pOld->Release();
    }
}

// Releases a store still held at process exit.
struct ExitRelease {
    ~ExitRelease() { SwapStore(nullptr); }
} g_exitRelease;

// Armed on a thread when it gets an entry; when the thread ends, its entry
// leaves whatever store is current then, so an ended thread never leaves
// objects behind (nor hands them to a later thread that gets its id).
class ThreadEndCleanup {
public:
    void Arm() noexcept { m_bArmed = true; }
    ~ThreadEndCleanup() {
        if (!m_bArmed) {
            return;
        }
        QZSTD::CAutoPtr<QZERR::Error> pError = QZERR_CatchErrors([] {
            QZSTD::CAutoPtr<QZSTD::ThreadStore> pStore = TakeStore();
            if (pStore != nullptr) {
                pStore->ClearThread(false);
            }
        });
        if (pError != nullptr) {
            QZERR_TraceCaughtError(QZSTDTRC::c_nLevelSummary, pError, L"",
                                   "THRST::ThreadEndCleanup");
        }
    }

private:
    bool m_bArmed = false;
};

thread_local ThreadEndCleanup t_endCleanup;

void CheckName(const wchar_t* szwObjName) {
    if (szwObjName == nullptr || *szwObjName == L'\0') {
        QZSTD_ThrowBadParam("szwObjName");
    }
}

}  // namespace

namespace THRST {

// --- The store -----------------------------------------------------------------

ThreadStoreImpl::ThreadStoreImpl() { QZSTD_CreateCriticalSection(m_pCS.Out()); }

QZSTD::CAutoPtr<ThreadObjects> ThreadStoreImpl::GetOrCreateThreadObjects() {
    const uint32_t dwThreadId = GetCurrentThreadId();
    {
        QZSTD::AutoCriticalSection lock(m_pCS);
        auto it = m_mapThreads.find(dwThreadId);
        if (it != m_mapThreads.end()) {
            return it->second;
        }
    }
    // Made outside the lock; a second look under it keeps one entry per
    // thread.
    QZSTD::CAutoPtr<ThreadObjects> pNew(new QZSTD::RcClassImpl<ThreadObjectsImpl, 1>());
    QZSTD::AutoCriticalSection lock(m_pCS);
    auto [it, bInserted] = m_mapThreads.emplace(dwThreadId, pNew);
    if (bInserted) {
        t_endCleanup.Arm();
    }
    return it->second;
}

void ThreadStoreImpl::AddObject(const wchar_t* szwObjName, QZSTD::QZBase* pObj) {
    CheckName(szwObjName);
    if (pObj == nullptr) {
        QZSTD_ThrowBadParam("pObj");
    }
    if (!GetOrCreateThreadObjects()->Add(szwObjName, pObj)) {
        QZERR_throwError(L"QZSTD", QZERR::c_nStdThreadParamExists, nullptr, szwObjName,
                         GetCurrentThreadId());
    }
    QZSTDTRC::Trace(QZSTDTRC::c_nLevelFull, L"THRST", L"TLS '%ls' object %p added", szwObjName,
                    static_cast<const void*>(pObj));
}

void ThreadStoreImpl::GetObject(const wchar_t* szwObjName, QZSTD::QZBase** ppObj) {
    if (!FindObject(szwObjName, ppObj)) {
        QZERR_throwError(L"QZSTD", QZERR::c_nStdThreadParamMissing, nullptr, szwObjName,
                         GetCurrentThreadId());
    }
}

bool ThreadStoreImpl::FindObject(const wchar_t* szwObjName, QZSTD::QZBase** ppObj) {
    CheckName(szwObjName);
    QZSTD_CheckOutParam(ppObj, "ppObj");
    return GetOrCreateThreadObjects()->Find(szwObjName, ppObj);
}

void ThreadStoreImpl::RemoveObject(const wchar_t* szwObjName, QZSTD::QZBase** ppObj) {
    CheckName(szwObjName);
    if (ppObj != nullptr) {
        QZSTD_CheckOutParam(ppObj, "ppObj");
    }
    GetOrCreateThreadObjects()->Remove(szwObjName, ppObj);
    QZSTDTRC::Trace(QZSTDTRC::c_nLevelFull, L"THRST", L"TLS '%ls' object deleted", szwObjName);
}

bool ThreadStoreImpl::IsObjectPresent(const wchar_t* szwObjName) {
    CheckName(szwObjName);
    return GetOrCreateThreadObjects()->Find(szwObjName, nullptr);
}

void ThreadStoreImpl::ClearThread(bool bTraceCleanup) {
    QZSTD::CAutoPtr<ThreadObjects> pObjects;
    {
        QZSTD::AutoCriticalSection lock(m_pCS);
        auto it = m_mapThreads.find(GetCurrentThreadId());
        if (it == m_mapThreads.end()) {
            return;
        }
        pObjects = std::move(it->second);
        m_mapThreads.erase(it);
    }
    if (bTraceCleanup) {
        pObjects->TraceCleanup();
    }
}

}  // namespace THRST

bool QZSTD_GetThreadStore(QZSTD::ThreadStore** ppStore) {
    QZSTD_CheckOutParam(ppStore, "ppStore");
    *ppStore = TakeStore().Detach();
    return *ppStore != nullptr;
}

void QZSTD_CreateThreadStore() {
    SwapStore(new QZSTD::RcClassImpl<THRST::ThreadStoreImpl, 1>());
    QZDBG::SetRequestIdLookup(&QZTHRREQID::GetTlsReqInfoText);
}

void QZSTD_ReleaseThreadStore() { SwapStore(nullptr); }

namespace QZTHRREQID {

namespace {

// The request id of a thread that has none.
class UndefTlsReqInfoImpl : public TlsReqInfo {
public:
    std::string GetText() override { return std::string(); }
};

QZSTD::StackRcClassImpl<UndefTlsReqInfoImpl, 1> g_undefReqInfo;

QZSTD::CAutoPtr<TlsReqInfo> FindReqInfo(QZSTD::ThreadStore* pStore) {
    QZSTD::CAutoPtr<QZSTD::QZBase> pObj;
    if (!pStore->FindObject(L"tr-reqinfo", pObj.Out())) {
        return QZSTD::CAutoPtr<TlsReqInfo>();
    }
    auto* pReqInfo = dynamic_cast<TlsReqInfo*>(pObj.Get());
    if (pReqInfo != nullptr) {
        pReqInfo->AddRef();
    }
    return QZSTD::CAutoPtr<TlsReqInfo>(pReqInfo);
}

}  // namespace

QZSTD::CAutoPtr<TlsReqInfo> GetTlsReqInfoNullable() {
    QZSTD::CAutoPtr<QZSTD::ThreadStore> pStore = TakeStore();
    if (pStore == nullptr) {
        QZSTD_FatalTrap();
    }
    return FindReqInfo(pStore);
}

std::string GetTlsReqInfoText() noexcept {
    std::string strText;
    QZSTD::CAutoPtr<QZERR::Error> pError = QZERR_CatchErrors([&] {
        QZSTD::CAutoPtr<QZSTD::ThreadStore> pStore = TakeStore();
        if (pStore == nullptr) {
            return;
        }
        QZSTD::CAutoPtr<TlsReqInfo> pReqInfo = FindReqInfo(pStore);
        strText = pReqInfo != nullptr ? pReqInfo->GetText() : g_undefReqInfo.GetText();
    });
    if (pError != nullptr) {
        QZERR_TraceCaughtError(QZSTDTRC::c_nLevelFull, pError, L"",
                               "QZTHRREQID::GetTlsReqInfoText");
    }
    return strText;
}

}  // namespace QZTHRREQID
