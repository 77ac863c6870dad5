// Counted start-up and shut-down of the framework.
//
// The stage table below is the one place that fixes the order: the first
// QZSTD_Initialize runs the stages from top to bottom, the last
// QZSTD_Deinitialize undoes them from bottom to top.  Stages whose service
// is not part of the framework yet are named in their place as comments
// ("start-up / shut-down"), placed so that both directions keep their order;
// adding one is one line here and the stage's library in this folder's
// CMakeLists.txt.
#include "std/startup/startup.h"

#include <exception>
#include <utility>

#include "std/base/fatal.h"
#include "std/base/heap.h"
#include "std/base/init.h"
#include "std/base/objlock.h"
#include "std/conf/dataroot.h"
#include "std/curl/lazyinit.h"
#include "std/err/error.h"
#include "std/err/tables.h"
#include "std/hstd/hostinfo.h"
#include "std/io/cloud.h"
#include "std/io/filesemmirror.h"
#include "std/io/qztmppath.h"
#include "std/network/lazyinit.h"
#include "std/par/strpool.h"
#include "std/qznupwd/qznupwd.h"
#include "std/rpt/busyhandler.h"
#include "std/rpt/defaultreporter.h"
#include "std/rpt/reporter.h"
#include "std/strings/localize.h"
#include "std/thr/lockbyname.h"
#include "std/thr/threads.h"
#include "std/thrstore/threadstore.h"
#include "std/time/time.h"
#include "std/win32/random.h"

namespace QZSTD {
namespace {

CountedInit g_framework;

// --- Stages ------------------------------------------------------------------

void SetTerminateHandler() {
    std::set_terminate(g_pfnCrashHandler);
    qzcrt_set_unexpected(std::terminate);
}

void ResetTerminateHandler() {
    g_pfnCrashHandler = nullptr;
    std::set_terminate(nullptr);
    qzcrt_set_unexpected(nullptr);
}

void SetUserLocale() { _wsetlocale(LC_ALL, L""); }

// Flag and event agree: a re-initialised framework is not shutting down.
void ClearShutdownFlag() { QZSTD_ClearShutdownFlag(); }

void MakeGate(CPointer<ObjectLock>& holder) {
    CAutoPtr<CriticalSection> pCS;
    QZSTD_GetGlobalCS2(pCS.Out());
    holder.Reset(new ObjectLock(pCS));
    holder->Allow();
}

void CreateDataRootLock() { MakeGate(g_pDataRootObjectLock); }
void DeleteDataRootLock() { g_pDataRootObjectLock.Reset(); }

void CreateReporterLock() {
    CAutoPtr<CriticalSection> pCS;
    QZSTD_GetGlobalCS2(pCS.Out());
    delete std::exchange(g_pReporterObjectLock, new ObjectLock(pCS));
    g_pReporterObjectLock->Allow();
}

void DeleteReporterLock() {
    if (g_pReporterObjectLock != nullptr) {
        g_pReporterObjectLock->Disallow();
        g_pReporterObjectLock->WaitUnused();
    }
    QZSTD_ResetGlobalReporterSlot();
    delete std::exchange(g_pReporterObjectLock, nullptr);
}

// Through the gate, while it exists: a report in flight ends first.  Then
// no reporter can pass events to a default reporter any more.
void ClearGlobalReporter() {
    QZSTD_SetGlobalReporter(nullptr);
    DeleteRetiredGlobalReporters();
}

void CreateBusyHandlerLock() { MakeGate(g_pBusyHandlerObjectLock); }
void DeleteBusyHandlerLock() { g_pBusyHandlerObjectLock.Reset(); }

// Traces the host information and the default locale; any failure is
// traced and swallowed, so start-up goes on.
void TraceHostInformation() {
    CAutoPtr<QZERR::Error> pError = QZERR_CatchErrors([] {
        std::wstring wstrHost;
        std::wstring wstrDomain;
        bool bWorkgroup = false;
        QZSTD_GetHostAndDomainName(wstrHost, &wstrDomain, &bWorkgroup);
        QZSTDTRC::Trace(QZSTDTRC::c_nLevelSummary, L"QZSTD",
                        L"\n\nCurrent host info:\n\tNetBIOS name: '%ls'\n\tDomain name: "
                        L"'%ls'\n\tDomain type: '%ls'\n\n",
                        wstrHost.c_str(), wstrDomain.c_str(),
                        bWorkgroup ? L"workgroup" : L"domain");
        QZSTDTRC::Trace(QZSTDTRC::c_nLevelSummary, L"QZSTD",
                        L"Default codepage: %u, Default LCID: %u, Default LangID: %u\n", GetACP(),
                        GetSystemDefaultLCID(), static_cast<uint32_t>(GetSystemDefaultLangID()));
    });
    if (pError) {
        QZERR_TraceCaughtError(QZSTDTRC::c_nLevelFull, pError, L"QZSTD", "QZSTD_Initialize");
        QZERR_TraceCaughtError(QZSTDTRC::c_nLevelSummary, pError, L"QZSTD", "QZSTD_Initialize");
    }
}

void SetDefaultDataRoot() { QZSTD_SetDefaultDataRoot(L"./"); }

void ClearBusyCallback() { g_pfnServerBusyCallback.store(nullptr); }

void EnsureGlobalCS() {
    CAutoPtr<CriticalSection> pCS2;
    QZSTD_GetGlobalCS2(pCS2.Out());
    CAutoPtr<CriticalSection> pCS;
    QZSTD_GetGlobalCS(pCS.Out());
}

struct Stage {
    const char* szName;
    void (*pfnInit)();    // null: nothing to do at start-up
    void (*pfnDeinit)();  // null: nothing to undo
};

constexpr Stage c_aStages[] = {
    {"framework heap", QZSTD_AttachFrameworkHeap, QZSTD_DetachFrameworkHeap},
    {"strings pool", QZPAR_STRPOOL::CreateStringsPool, QZPAR_STRPOOL::DeleteStringsPool},
    {"data-root object lock", CreateDataRootLock, DeleteDataRootLock},
    {"error module", QZERR_Initialize, QZERR_Deinitialize},
    {"io", QZSTD_InitializeIo, QZSTD_DeinitializeIo},
    {"password crypto", QZNUPWD_Initialize, QZNUPWD_Deinitialize},
    {"time", QZSTD_InitializeTime, QZSTD_DeinitializeTime},
    {"terminate handler", SetTerminateHandler, ResetTerminateHandler},
    {"locale", SetUserLocale, nullptr},
    {"shutdown flag", ClearShutdownFlag, nullptr},
    // The localisation lock lives for the whole process; the last shut-down
    // empties the table, after the tick counter has gone.
    {"localisation table", nullptr, QZSTD::ClearTranslations},
    {"tick counter", QZSTD_CreateTickCount, QZSTD_DeleteTickCount},
    {"error tables", QZERR_RegisterCoreTables, QZERR_UnregisterCoreTables},
    {"random seed", QZSTD_SeedRandom, nullptr},
    {"thread store", QZSTD_CreateThreadStore, QZSTD_ReleaseThreadStore},
    {"threads", QZSTD_InitializeThreads, QZSTD_DeinitializeThreads},
    {"reporter object lock", CreateReporterLock, DeleteReporterLock},
    {"global reporter", QZSTD_ResetGlobalReporterSlot, ClearGlobalReporter},
    {"host information trace", TraceHostInformation, nullptr},
    {"default data root", SetDefaultDataRoot, nullptr},
    {"file-semaphore mirroring directories", QZSTD_IO::Init_SetupFileSemMirroringDir, nullptr},
    {"temporary folders", QZTMP_Initialize, QZTMP_Deinitialize},
    {"locks by name", QZSTD_InitializeLocksByName, QZSTD_DeinitializeLocksByName},
    {"busy-handler object lock", CreateBusyHandlerLock, DeleteBusyHandlerLock},
    // Cleared while its object lock still exists.
    {"busy-callback slot", nullptr, ClearBusyCallback},
    {"lazy sockets", QZSOCK_Initialize, QZSOCK_Deinitialize},
    {"lazy DHCP helper", QZDHCP_HLP_Initialize, nullptr},
    {"lazy HTTP client", QZCURL_Initialize, QZCURL_Deinitialize},
    {"global critical sections", EnsureGlobalCS, nullptr},
};

void RunStartUp() {
    for (const Stage& stage : c_aStages) {
        if (stage.pfnInit != nullptr) {
            stage.pfnInit();
        }
    }
}

void RunShutDown() {
    for (size_t i = std::size(c_aStages); i-- > 0;) {
        const Stage& stage = c_aStages[i];
        if (stage.pfnDeinit != nullptr) {
            stage.pfnDeinit();
        }
    }
}

}  // namespace
}  // namespace QZSTD

void QZSTD_Initialize() noexcept {
    try {
        QZSTD::g_framework.Initialize(QZSTD::RunStartUp);
    } catch (...) {
        QZSTD_FatalTrap();
    }
}

void QZSTD_Deinitialize() noexcept {
    try {
        QZSTD::g_framework.Deinitialize(QZSTD::RunShutDown);
    } catch (...) {
        QZSTD_FatalTrap();
    }
}

int32_t QZSTD_GetFrameworkUseCount() noexcept { return QZSTD::g_framework.GetCount(); }
