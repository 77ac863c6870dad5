// The default server-busy handler, its events holders and the slot of the
// timeout store (see std/rpt/busyhandler.h).
#include "std/rpt/busyhandler.h"

#include <string>
#include <vector>

#include "std/base/fatal.h"
#include "std/base/init.h"
#include "std/base/objlock.h"
#include "std/err/error.h"
#include "std/rpt/defaultreporter.h"
#include "std/rpt/reporter.h"
#include "std/strings/conv.h"
#include "std/strings/localize.h"
#include "std/strings/template.h"
#include "std/time/measurer.h"
#include "std/trc/trace.h"

namespace QZSTD {

// Null while no handler is registered. Register and Unregister store to it only with the busy gate
// closed, so a caller that loads it inside a use of the gate can finish its call before the
// handler changes.
constinit std::atomic<ServerBusyCallback> g_pfnServerBusyCallback{nullptr};
constinit CPointer<QZSCH::Scheduler> g_pScheduler;

namespace {

const wchar_t c_szwTraceModule[] = L"QZSVC_DSBH";
// Both holder classes return this name, and OnServerBusyHandler compares it as text to tell a
// parked holder from some other object under the same key.
const char c_szHolderTypeName[] = "QZSTD::EventsHolder";
const wchar_t c_szwEventTemplate[] =
    L"Varnel server was unable to perform operation because of high server load: "
    L"Subsystem: '%1', id: '%2', subid: '%3'. %4 %5@%6";
// Handed to the store with each holder. The report goes out when the holder is removed, so calls
// of the same kind made until then share one report.
constexpr uint32_t c_nHolderTimeoutMs = 60000;
constexpr int32_t c_nBusyEventId = 3;

// The registered handler: swapped by Register and Unregister, and taken with
// a reference by ServerBusyHandler, under the global critical section.
CAutoPtr<BusyHandler>& RegisteredHandler() {
    static CAutoPtr<BusyHandler> s_pHandler;
    return s_pHandler;
}

// The timeout store: empty in this program.  Under the global critical
// section.
CAutoPtr<QZTMSG::TimeoutStore>& TimeoutStoreSlot() {
    static CAutoPtr<QZTMSG::TimeoutStore> s_pStore;
    return s_pStore;
}

// Building a std::wstring from a null pointer is undefined, and the busy call's texts may be null:
// the sub-id is optional.
const wchar_t* OrEmpty(const wchar_t* szw) { return szw != nullptr ? szw : L""; }

// Runs fnSwap while the busy gate is disallowed and unused.
template <class F>
void WithBusyGateClosed(F&& fnSwap) {
    // Without a gate there is no way to know that the callback is idle, so a missing one is fatal
    // and the swap is not tried.
    ObjectLock* pGate = g_pBusyHandlerObjectLock.Get();
    if (pGate == nullptr) {
        QZSTD_FatalTrap();
    }
    // The order matters: new uses are refused first, then the running ones are waited out. Waiting
    // first would let a new call slip in before the swap. A thread that is itself inside the gate
    // must not come here, as it would wait for its own call to end.
    pGate->Disallow();
    pGate->WaitUnused();
    fnSwap();
    pGate->Allow();
}

// The holder that reports: a copy of the busy call that created it.
class EventsHolderImpl : public EventsHolder {
public:
    // The texts are copied because the report is made long after the busy call has returned, when
    // the caller's pointers may no longer be valid. Null texts become empty ones.
    EventsHolderImpl(const wchar_t* szwSubsystem, const wchar_t* szwId, const wchar_t* szwSubId,
                     const char* szFile, int32_t nLine, int32_t nSeverity)
        : m_wstrSubsystem(OrEmpty(szwSubsystem)),
          m_wstrId(OrEmpty(szwId)),
          m_wstrSubId(OrEmpty(szwSubId)),
          m_strFile(szFile != nullptr ? szFile : ""),
          m_nLine(nLine),
          m_nSeverity(nSeverity) {}
    virtual ~EventsHolderImpl() = default;

    const char* GetTypeName() override { return c_szHolderTypeName; }
    bool IsPermanent() override { return false; }
    void QZTMSG_OnRemoved() override;
    void ReportEvents() override;

    void* FindInterface(const char* szClassName) noexcept {
        return FindInterfaceOf<EventsHolder>(this, szClassName);
    }

private:
    std::wstring m_wstrSubsystem;
    std::wstring m_wstrId;
    std::wstring m_wstrSubId;
    std::string m_strFile;
    int32_t m_nLine;
    int32_t m_nSeverity;
};

// The test variant's holder: calls the handler's target instead of
// reporting.
class EventsHolderMockedImpl : public EventsHolder {
public:
    // Attach takes over a reference without adding one, hence the AddRef before it. The target
    // must not be null; OnServerBusyHandler creates this holder only when it has a target.
    explicit EventsHolderMockedImpl(BusyEventsTarget* pTarget) {
        pTarget->AddRef();
        m_pTarget.Attach(pTarget);
    }
    virtual ~EventsHolderMockedImpl() = default;

    const char* GetTypeName() override { return c_szHolderTypeName; }
    bool IsPermanent() override { return false; }
    void QZTMSG_OnRemoved() override;
    void ReportEvents() override {
        if (m_pTarget) {
            m_pTarget->OnEventsReported();
        }
    }

    void* FindInterface(const char* szClassName) noexcept {
        return FindInterfaceOf<EventsHolder>(this, szClassName);
    }

private:
    CAutoPtr<BusyEventsTarget> m_pTarget;
};

// The store drops a holder: it reports, and a failure goes no further.
void ReportOnRemoval(EventsHolder* pHolder) {
    // Shared by both holder classes. The virtual ReportEvents decides whether the event is really
    // reported or only passed to a target.
    QZDBG::CDbgTimeMeasurer3<char> measurer(c_szwTraceModule, "QZTMSG_OnRemoved",
                                            QZSTDTRC::c_nLevelSummary);
    // The caller is the store, which is removing an object and has no use for a reporting error,
    // so the error is traced here and dropped.
    CAutoPtr<QZERR::Error> pError = QZERR_CatchErrors([&] { pHolder->ReportEvents(); });
    if (pError) {
        QZERR_TraceCaughtError(QZSTDTRC::c_nLevelFull, pError, c_szwTraceModule,
                               "QZSTD::EventsHolder::QZTMSG_OnRemoved");
    }
}

void EventsHolderImpl::QZTMSG_OnRemoved() { ReportOnRemoval(this); }
void EventsHolderMockedImpl::QZTMSG_OnRemoved() { ReportOnRemoval(this); }

void EventsHolderImpl::ReportEvents() {
    // The template is localised when the report is made, not when the call came in, so the holder
    // stores only the raw arguments.
    const std::wstring wstrTemplate = LocalizeString(c_szwEventTemplate);
    const std::wstring wstrText = FormatMessageArgs(
        wstrTemplate, {m_wstrSubsystem, m_wstrId, m_wstrSubId, c_szwReportSeparator,
                       AnsiToWide(m_strFile.c_str()).Get(), QZSTD_NumberToWString(m_nLine)});
    QZSTDTRC::Trace(QZSTDTRC::c_nLevelCalls, c_szwTraceModule,
                    L"Reporting events block: description=%ls, subsystem=%ls, file=%hs, line=%d, "
                    L"severity=%d",
                    wstrText.c_str(), m_wstrSubsystem.c_str(), m_strFile.c_str(), m_nLine,
                    m_nSeverity);
    QZSTD_Report(wstrText.c_str(), c_nBusyEventId, m_wstrSubsystem.c_str(), m_strFile.c_str(),
                 m_nLine, m_nSeverity);
}

// Tells whether AddObject failed because another thread was quicker. Between the failed lookup and
// the add no lock is held, so two first calls of one kind can both try to park a holder; the loser
// may ignore these codes, since the winner's holder stands for both calls.
bool IsAddRace(QZERR::Error* pError) {
    const int32_t nCode = pError->GetCode();
    return nCode == 1208 || nCode == 1224;
}

}  // namespace

// With a target, the handler parks holders that call the target instead of reporting. Register
// passes none, so the registered handler makes real reports.
DefServerBusyHandlerImpl::DefServerBusyHandlerImpl(BusyEventsTarget* pTarget) {
    if (pTarget != nullptr) {
        pTarget->AddRef();
        m_pTarget.Attach(pTarget);
    }
}

void* DefServerBusyHandlerImpl::FindInterface(const char* szClassName) noexcept {
    return FindInterfaceOf<BusyHandler>(this, szClassName);
}

// May be called again while a handler is registered: the new one takes its place and the old one
// is released when this method returns, after the gate is open again.
void DefServerBusyHandlerImpl::Register() {
    QZDBG::CDbgTimeMeasurer3<char> measurer(
        c_szwTraceModule, "QZSTD::DefServerBusyHandlerImpl::Register", QZSTDTRC::c_nLevelInfo);
    CAutoPtr<BusyHandler> pHandler(new RcClassImpl<DefServerBusyHandlerImpl, 1>());
    // No busy call is in flight while the handler changes, so none uses the
    // one released here.
    WithBusyGateClosed([&] {
        // The gate keeps out callers that use it, but ServerBusyHandler can also be called
        // directly, and it reads the slot under this lock.
        GlobalLockGuard lock;
        std::swap(*RegisteredHandler().Out(), *pHandler.Out());
        g_pfnServerBusyCallback.store(&DefServerBusyHandlerImpl::ServerBusyHandler);
    });
}

// Clears the callback first, so that no new call is sent to a handler that is about to go, and
// then empties the slot. With nothing registered it does no harm, as both are simply set to empty
// again.
void DefServerBusyHandlerImpl::Unregister() {
    QZDBG::CDbgTimeMeasurer3<char> measurer(
        c_szwTraceModule, "QZSTD::DefServerBusyHandlerImpl::Unregister", QZSTDTRC::c_nLevelInfo);
    WithBusyGateClosed([] { g_pfnServerBusyCallback.store(nullptr); });
    // Declared outside the locked block, so the old handler is released after the global critical
    // section has been left.
    CAutoPtr<BusyHandler> pHandler;
    {
        GlobalLockGuard lock;
        std::swap(*RegisteredHandler().Out(), *pHandler.Out());
    }
}

void DefServerBusyHandlerImpl::ServerBusyHandler(const wchar_t* szwSubsystem, const wchar_t* szwId,
                                                 const wchar_t* szwSubId, const char* szFile,
                                                 int32_t nLine, int32_t nSeverity) {
    // The reference taken under the lock keeps the handler alive for the call below even if
    // Unregister empties the slot meanwhile. The call itself runs unlocked, because it goes on to
    // take the same lock for the store and to call into the store.
    CAutoPtr<BusyHandler> pHandler;
    {
        GlobalLockGuard lock;
        pHandler = RegisteredHandler();
    }
    if (!pHandler) {
        QZSTDTRC::Trace(QZSTDTRC::c_nLevelCalls, c_szwTraceModule,
                        L"%hs: Attempt to call uninitialized OnServerBusyHandler -- forgot to call "
                        L"QZSTD_DefaultServerBusyHandlerRegister ?",
                        "QZSTD::DefServerBusyHandlerImpl::ServerBusyHandler");
        return;
    }
    pHandler->OnServerBusyHandler(szwSubsystem, szwId, szwSubId, szFile, nLine, nSeverity);
}

// Limits the reports to one per kind of event: the first call parks a holder in the timeout store,
// later calls of that kind find it and return, and the holder reports when the store removes it.
// The details in the report are therefore those of the first call.
void DefServerBusyHandlerImpl::OnServerBusyHandler(const wchar_t* szwSubsystem,
                                                   const wchar_t* szwId, const wchar_t* szwSubId,
                                                   const char* szFile, int32_t nLine,
                                                   int32_t nSeverity) {
    // This trace is written for every call, absorbed or not, and under the subsystem's name as its
    // module rather than this file's.
    QZSTDTRC::Trace(QZSTDTRC::c_nLevelSummary, szwSubsystem,
                    L"Denial of service event occured at %hs@%d, code='%ls', description='%ls', "
                    L"severity=%d",
                    szFile, nLine, OrEmpty(szwId), OrEmpty(szwSubId), nSeverity);
    CAutoPtr<QZERR::Error> pError = QZERR_CatchErrors([&] {
        CAutoPtr<QZTMSG::TimeoutStore> pStore;
        // Throws when no store is set. The outer catch then traces the error, and the event gets
        // no report.
        QZTMSG_GetTimeoutStore(pStore.Out());
        // The key defines what counts as the same kind: subsystem "S", id "1" and severity 3 give
        // "QZSVC_DSBH/S/1/3". Sub-id, file and line are left out, so calls differing only in those
        // are absorbed, while another severity gets a holder of its own.
        const std::wstring wstrKey = std::wstring(c_szwTraceModule) + L"/" + OrEmpty(szwSubsystem) +
                                     L"/" + OrEmpty(szwId) + L"/" +
                                     QZSTD_NumberToWString(nSeverity);
        // The lookup has its own catch because a missing key arrives as an error, and that is the
        // normal case for a first call.
        CAutoPtr<QZERR::Error> pLookupError = QZERR_CatchErrors([&] {
            CAutoPtr<QZTMSG::TimeoutObject> pFound;
            pStore->GetObject(wstrKey.c_str(), pFound.Out());
            // An object of another type under the key cannot stand for this event. The error
            // raised here differs from the one for a missing key, so the object is neither used
            // nor replaced.
            if (pFound == nullptr || std::string(pFound->GetTypeName()) != c_szHolderTypeName) {
                QZERR_throwError(L"QZSTD", QZERR::c_nStdBadHandle, nullptr);
            }
            // A holder of this kind is parked: the call is absorbed.
        });
        if (!pLookupError) {
            return;
        }
        // The code for a key that is not in the store; only this one leads to a new holder.
        if (pLookupError->GetCode() == 1186) {
            CAutoPtr<EventsHolder> pHolder;
            if (m_pTarget) {
                pHolder.Attach(new RC<EventsHolderMockedImpl>(m_pTarget.Get()));
            } else {
                pHolder.Attach(new RC<EventsHolderImpl>(szwSubsystem, szwId, szwSubId, szFile,
                                                        nLine, nSeverity));
            }
            CAutoPtr<QZERR::Error> pAddError = QZERR_CatchErrors(
                [&] { pStore->AddObject(wstrKey.c_str(), pHolder, c_nHolderTimeoutMs); });
            if (pAddError) {
                // A real failure to park goes to the outer catch; only a lost race is handled
                // here.
                if (!IsAddRace(pAddError)) {
                    QZERR_RethrowError(pAddError);
                }
                // Another thread parked a holder of this kind first.
                QZERR_TraceCaughtError(QZSTDTRC::c_nLevelFull, pAddError, c_szwTraceModule,
                                       "QZSTD::DefServerBusyHandlerImpl::OnServerBusyHandler");
                QZERR_TraceCaughtError(QZSTDTRC::c_nLevelCalls, pAddError, c_szwTraceModule,
                                       "QZSTD::DefServerBusyHandlerImpl::OnServerBusyHandler");
            }
        }
        QZERR_RethrowError(pLookupError);
    });
    // Errors end here as a trace: the caller is already dealing with overload and must not get an
    // exception on top.
    if (pError) {
        QZERR_TraceCaughtError(QZSTDTRC::c_nLevelFull, pError, c_szwTraceModule,
                               "QZSTD::DefServerBusyHandlerImpl::OnServerBusyHandler");
    }
}

}  // namespace QZSTD

// Throws instead of handing back null, so a caller that gets past it has a store. The out
// parameter is checked before the slot is touched.
void QZTMSG_GetTimeoutStore(QZTMSG::TimeoutStore** ppStore) {
    QZSTD_CheckOutParam(ppStore, "ppStore");
    {
        QZSTD::GlobalLockGuard lock;
        // Copied out under the lock, as another thread may be exchanging the store.
        QZSTD::TimeoutStoreSlot().CopyTo(ppStore);
    }
    if (*ppStore == nullptr) {
        QZERR_throwError(L"QZSTD", QZERR::c_nStdNotInitialized, nullptr, L"QZTMSG");
    }
}

// Null empties the slot. The slot holds a reference of its own, so the caller keeps the one it
// had.
void QZTMSG_SetTimeoutStoreForTesting(QZTMSG::TimeoutStore* pStore) {
    QZSTD::CAutoPtr<QZTMSG::TimeoutStore> pOld;
    if (pStore != nullptr) {
        pStore->AddRef();
    }
    {
        QZSTD::GlobalLockGuard lock;
        // The old store moves to pOld, which is declared outside the block, so its release runs
        // after the lock is left and cannot call back into code that holds it.
        pOld.Attach(QZSTD::TimeoutStoreSlot().Detach());
        QZSTD::TimeoutStoreSlot().Attach(pStore);
    }
}
