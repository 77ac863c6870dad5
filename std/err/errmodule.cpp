// The error module: its process-wide lock, the registries of message tables
// and localisation templates, creation, throwing, the catch converters and
// the trace of caught errors.
//
// The lock is constant-initialised and never destroyed, so every function
// here works at any time of the process.  The registries exist between
// QZERR_Initialize and QZERR_Deinitialize (and are dropped at process exit
// if the framework was not shut down); outside that window lookups find
// nothing and registrations are ignored.
#include <windows.h>

#include <cstdlib>
#include <cwchar>
#include <new>
#include <unordered_map>

#include "cerror.h"
#include "std/base/fatal.h"
#include "std/trc/trace.h"

namespace QZERR {

namespace {

// The thread that owns a Windows critical section may enter it again, so code that holds a
// ModuleLock can call helpers that take one too. Each entry needs its own leave, which ModuleLock
// pairs by scope.
constinit CRITICAL_SECTION g_csModule = QZPLAT_CRITICAL_SECTION_INIT;

using CodeMap = std::unordered_map<int32_t, const wchar_t*>;
using TextRegistry = std::unordered_map<std::wstring, CodeMap>;

// An entry of the localisation-module registry: the base id that, added to a
// format id, gives the id of the module's texts among the translations.
class CLocModuleInfo : public QZSTD::QZBaseImpl<QZSTD::QZBase, 1> {
public:
    // BuildLocalizedText adds the two as unsigned numbers, so a large sum wraps instead of
    // overflowing. With base id 1000, format id 18 asks for translation 1018.
    int32_t m_nBaseId = 0;
};

using LocModuleRegistry = std::unordered_map<std::wstring, QZSTD::CAutoPtr<CLocModuleInfo>>;

// QZERR_Initialize fills the four pointers and TeardownLocked clears them, both under the lock. A
// null registry pointer is how lookups and registrations recognise that the module is not live.
// Being raw pointers, they have no destructors that could run at exit without the lock.
struct ModuleState {
    TextRegistry* pDescriptions = nullptr;
    TextRegistry* pLocTemplates = nullptr;
    LocModuleRegistry* pLocModules = nullptr;
    Error* pOutOfMemory = nullptr;
};

// Read and written only with the module lock held. Constant initialisation means that static
// constructors in other files already see null pointers here.
constinit ModuleState g_state;

// Drops the registries and the pre-built error.  Called with the lock held.
void TeardownLocked() {
    // Deleting a null pointer does nothing, so this may run on a module that was never initialised
    // or is already torn down.
    delete g_state.pDescriptions;
    g_state.pDescriptions = nullptr;
    delete g_state.pLocTemplates;
    g_state.pLocTemplates = nullptr;
    delete g_state.pLocModules;
    g_state.pLocModules = nullptr;
    // This gives up only the module's own reference. Callers that got the error from
    // GetOutOfMemoryError hold references of their own and can go on using it.
    if (g_state.pOutOfMemory != nullptr) {
        g_state.pOutOfMemory->Release();
        g_state.pOutOfMemory = nullptr;
    }
}

// Drops what a framework that was never shut down left behind, at exit.
struct ExitHolder {
    // The constexpr constructor allows constinit, so the object does no work at start-up and only
    // its destructor matters.
    constexpr ExitHolder() = default;
    ~ExitHolder() {
        // TeardownLocked expects the lock from its caller, and other threads may still be inside a
        // lookup at this moment.
        detail::ModuleLock lock;
        TeardownLocked();
    }
};

constinit ExitHolder g_exitHolder;

// Returns which field to use, not its value, so the caller can read the pointer itself after it
// has taken the lock.
TextRegistry* ModuleState::*RegistryOf(detail::RegistryKind eKind) {
    return eKind == detail::RegistryKind::Descriptions ? &ModuleState::pDescriptions
                                                       : &ModuleState::pLocTemplates;
}

// Merges rows into what the module already has. After {1 one, 2 two} and then {2 zwei, 3 drei},
// the module holds one, zwei and drei. The map stores the text pointers and not copies, so the
// texts must stay valid until they are unregistered or replaced; the row array itself is not kept.
void RegisterRows(detail::RegistryKind eKind, const wchar_t* szwModule,
                  const ErrorMessageRow* pRows, uint32_t nCount) {
    // Tested before the map is touched, so an empty table does not leave an empty module entry
    // behind.
    if (pRows == nullptr || nCount == 0) {
        return;
    }
    detail::Guarded([&] {
        detail::ModuleLock lock;
        TextRegistry* pRegistry = g_state.*RegistryOf(eKind);
        if (pRegistry == nullptr) {
            return;
        }
        // The subscript creates the module's entry on first use. A null module name and "" share
        // one entry.
        CodeMap& codes = (*pRegistry)[szwModule != nullptr ? szwModule : L""];
        for (uint32_t i = 0; i < nCount; ++i) {
            // A plain insert would keep the older text for a code that is registered twice; here
            // the last registration wins.
            codes.insert_or_assign(pRows[i].nCode, pRows[i].szwText);
        }
    });
}

// Erases the module's whole entry, however many tables were merged into it. A name without an
// entry is ignored.
void UnregisterModule(detail::RegistryKind eKind, const wchar_t* szwModule) {
    detail::Guarded([&] {
        detail::ModuleLock lock;
        TextRegistry* pRegistry = g_state.*RegistryOf(eKind);
        if (pRegistry != nullptr) {
            pRegistry->erase(szwModule != nullptr ? szwModule : L"");
        }
    });
}

// The pre-built out-of-memory error with a new reference; the process
// cannot go on without it.
QZSTD::CAutoPtr<Error> PreBuiltOutOfMemoryError() {
    // GetOutOfMemoryError has already added the reference that the returned CAutoPtr will release,
    // so there is no AddRef here.
    Error* pOutOfMemory = detail::GetOutOfMemoryError();
    if (pOutOfMemory == nullptr) {
        std::abort();
    }
    return QZSTD::CAutoPtr<Error>(pOutOfMemory);
}

// Creates an error; bFresh tells whether it is a new object or the shared
// pre-built out-of-memory error, which is never formatted or changed.  The
// pre-built error also stands in for a new one that memory runs out for
// before it is complete.
QZSTD::CAutoPtr<Error> CreateError(const LocArgs* pLocArgs, const wchar_t* szwModule, int32_t nCode,
                                   const char* szFile, int32_t nLine, const wchar_t* szwFormat,
                                   bool& bFresh) {
    // Cleared first, so that each path ending in the pre-built error reports it as shared.
    bFresh = false;
    // The nothrow form gives null when there is no memory for the object itself; control then
    // falls through to the pre-built error.
    if (CError* pNew = new (std::nothrow) CError) {
        // Ownership is taken before Init, so an exception from the steps below releases the
        // half-made object.
        QZSTD::CAutoPtr<Error> pError(pNew);
        try {
            // While this scope lives, Guarded passes bad_alloc on instead of ending in the fatal
            // stop. Unwinding destroys the scope, so the counter is back to its old value before
            // the handler runs.
            detail::CreationScope scope;
            pNew->Init(szwModule, nCode, szFile, nLine, szwFormat, false);
            if (pLocArgs != nullptr) {
                pNew->SetLocId(pLocArgs);
            }
            // Set only once Init and SetLocId have both succeeded; from here on the caller may
            // change the object.
            bFresh = true;
            return pError;
        } catch (const std::bad_alloc&) {
            // Not enough memory to complete it: the pre-built error serves.
        }
    }
    return PreBuiltOutOfMemoryError();
}

// Creation and formatting are separate steps because only a fresh error may be formatted. The
// shared out-of-memory error can be in use by other threads at the same time, so it goes back to
// the caller untouched.
QZSTD::CAutoPtr<Error> CreateFormattedError(const LocArgs* pLocArgs, const wchar_t* szwModule,
                                            int32_t nCode, const char* szFile, int32_t nLine,
                                            const wchar_t* szwFormat, va_list args) {
    bool bFresh = false;
    QZSTD::CAutoPtr<Error> pError =
        CreateError(pLocArgs, szwModule, nCode, szFile, nLine, szwFormat, bFresh);
    if (bFresh) {
        try {
            // Formatting allocates too, and CreateError's scope has already ended, so a second one
            // is needed to get bad_alloc thrown to this handler.
            detail::CreationScope scope;
            pError->FormatMessageText(args);
        } catch (const std::bad_alloc&) {
            // The assignment drops the error whose formatting failed. The caller gets an error in
            // either case.
            pError = PreBuiltOutOfMemoryError();
        }
    }
    return pError;
}

// CreateFormattedError handed out through ppError (when non-null) with the
// reference.
void CreateFormattedInto(Error** ppError, const LocArgs* pLocArgs, const wchar_t* szwModule,
                         int32_t nCode, const char* szFile, int32_t nLine, const wchar_t* szwFormat,
                         va_list args) {
    QZSTD::CAutoPtr<Error> pError =
        CreateFormattedError(pLocArgs, szwModule, nCode, szFile, nLine, szwFormat, args);
    // With a null ppError the error is still created, then released when pError goes out of scope.
    // The old value of *ppError is overwritten without a release, so callers pass an empty
    // pointer.
    if (ppError != nullptr) {
        *ppError = pError.Detach();
    }
}

}  // namespace

namespace detail {

ModuleLock::ModuleLock() { EnterCriticalSection(&g_csModule); }
ModuleLock::~ModuleLock() { LeaveCriticalSection(&g_csModule); }

// Gives false when the registry, the module or the code is missing, and leaves wstrText as it was.
// Names and codes must match exactly.
bool LookupText(RegistryKind eKind, const wchar_t* szwModule, int32_t nCode,
                std::wstring& wstrText) {
    return Guarded([&] {
        ModuleLock lock;
        const TextRegistry* pRegistry = g_state.*RegistryOf(eKind);
        if (pRegistry == nullptr) {
            return false;
        }
        // Uses find and not the subscript, so asking for an unknown module does not add an entry.
        auto itModule = pRegistry->find(szwModule != nullptr ? szwModule : L"");
        if (itModule == pRegistry->end()) {
            return false;
        }
        auto itCode = itModule->second.find(nCode);
        if (itCode == itModule->second.end()) {
            return false;
        }
        // The text is copied while the lock is held, because another thread may unregister the
        // table as soon as it is released. A row with a null text counts as found and reads as "".
        wstrText = itCode->second != nullptr ? itCode->second : L"";
        return true;
    });
}

bool FindLocModuleBaseId(const wchar_t* szwModule, int32_t& nBaseId) {
    return Guarded([&] {
        ModuleLock lock;
        if (g_state.pLocModules == nullptr) {
            return false;
        }
        auto it = g_state.pLocModules->find(szwModule != nullptr ? szwModule : L"");
        // An entry that holds an empty pointer is treated like a missing one, and nBaseId stays
        // unchanged.
        if (it == g_state.pLocModules->end() || !it->second) {
            return false;
        }
        nBaseId = it->second->m_nBaseId;
        return true;
    });
}

void FatalUnexpected(const std::exception& e, const char* szFile, int32_t nLine) {
    // Traced first, since the trap below does not return.
    QZSTDTRC::Trace(QZSTDTRC::c_nLevelSummary, L"QZERR", L"\nUnexpected exception %hs, %hs@%d\n\n",
                    e.what(), szFile, nLine);
    QZSTD_FatalTrap();
}

Error* GetOutOfMemoryError() {
    // The test and the AddRef must happen under one lock. Otherwise QZERR_Deinitialize on another
    // thread could release the last reference between them.
    ModuleLock lock;
    if (g_state.pOutOfMemory != nullptr) {
        g_state.pOutOfMemory->AddRef();
    }
    return g_state.pOutOfMemory;
}

}  // namespace detail

}  // namespace QZERR

using QZERR::Error;

// Builds everything under a single lock, so other threads see either the old state or the complete
// new one. Calling it again discards all registered tables and starts with empty registries.
void QZERR_Initialize() {
    QZERR::detail::Guarded([] {
        QZERR::detail::ModuleLock lock;
        QZERR::TeardownLocked();
        QZERR::g_state.pDescriptions = new QZERR::TextRegistry;
        QZERR::g_state.pLocTemplates = new QZERR::TextRegistry;
        QZERR::g_state.pLocModules = new QZERR::LocModuleRegistry;
        QZERR::CError* pOutOfMemory = new QZERR::CError;
        // The text is passed literally, since the new registries hold no descriptions yet, and
        // true suppresses the creation trace. The error is stored in g_state only after it is
        // filled in.
        pOutOfMemory->Init(L"QZSTD", QZERR::c_nStdNoMemory, nullptr, 0, L"Out Of memory", true);
        QZERR::g_state.pOutOfMemory = pOutOfMemory;
    });
}

// Errors already handed out stay valid through their own references; later lookups find nothing
// and later registrations are dropped.
void QZERR_Deinitialize() {
    QZERR::detail::ModuleLock lock;
    QZERR::TeardownLocked();
}

void QZERR_RegisterMessageTable(const wchar_t* szwModule, const QZERR::ErrorMessageRow* pRows,
                                uint32_t nCount) {
    QZERR::RegisterRows(QZERR::detail::RegistryKind::Descriptions, szwModule, pRows, nCount);
}

void QZERR_RegisterLocalizationTable(const wchar_t* szwModule, const QZERR::ErrorMessageRow* pRows,
                                     uint32_t nCount) {
    QZERR::RegisterRows(QZERR::detail::RegistryKind::LocalizationTemplates, szwModule, pRows,
                        nCount);
}

void QZERR_UnregisterMessageTable(const wchar_t* szwModule) {
    QZERR::UnregisterModule(QZERR::detail::RegistryKind::Descriptions, szwModule);
}

void QZERR_UnregisterLocalizationTable(const wchar_t* szwModule) {
    QZERR::UnregisterModule(QZERR::detail::RegistryKind::LocalizationTemplates, szwModule);
}

bool QZERR_IsInternalFault(Error* pError) {
    if (pError == nullptr) {
        return false;
    }
    const int32_t nCode = pError->GetCode();
    // Both the code and the module must match. A bad-parameter code raised under module QZPAR is
    // an ordinary error.
    return (nCode == QZERR::c_nStdBadParam || nCode == QZERR::c_nStdOutOfRange ||
            nCode == QZERR::c_nStdAssertFailed || nCode == QZERR::c_nStdUnexpectedFault) &&
           std::wcscmp(pError->GetModuleName(), L"QZSTD") == 0;
}

QZSTD::CAutoPtr<Error> QZERR_CreateError(const QZERR::LocArgs* pLocArgs, const wchar_t* szwModule,
                                         int32_t nCode, const char* szFile, int32_t nLine,
                                         const wchar_t* szwFormat) {
    // CreateError requires the flag, but nothing is formatted here, so it is not looked at.
    // Placeholders in szwFormat or in the registered description stay in the message as written.
    bool bFresh = false;
    return QZERR::CreateError(pLocArgs, szwModule, nCode, szFile, nLine, szwFormat, bFresh);
}

void QZERR_CreateErrorV(Error** ppError, const wchar_t* szwModule, int32_t nCode,
                        const char* szFile, int32_t nLine, const wchar_t* szwFormat, ...) {
    va_list args;
    // With a null or empty szwFormat the registered description becomes the template, so the
    // variable arguments must then fit that description's placeholders.
    va_start(args, szwFormat);
    QZERR::CreateFormattedInto(ppError, nullptr, szwModule, nCode, szFile, nLine, szwFormat, args);
    va_end(args);
}

void QZERR_CreateLocErrorV(const QZERR::LocArgs* pLocArgs, Error** ppError,
                           const wchar_t* szwModule, int32_t nCode, const char* szFile,
                           int32_t nLine, const wchar_t* szwFormat, ...) {
    va_list args;
    va_start(args, szwFormat);
    QZERR::CreateFormattedInto(ppError, pLocArgs, szwModule, nCode, szFile, nLine, szwFormat, args);
    va_end(args);
}

void QZERR_throwError(const wchar_t* szwModule, int32_t nCode, QZERR::FormatAt format, ...) {
    va_list args;
    va_start(args, format);
    QZSTD::CAutoPtr<Error> pError = QZERR::CreateFormattedError(
        nullptr, szwModule, nCode, format.szFile, format.nLine, format.szwFormat, args);
    va_end(args);
    // Internal faults are traced at the place of the throw as well, so they show up even when a
    // handler later swallows them.
    if (QZERR_IsInternalFault(pError)) {
        QZERR_TraceCaughtError(QZSTDTRC::c_nLevelSummary, pError, szwModule, __func__,
                               format.szFile, format.nLine);
    }
    // Detach passes the reference on to the handler, which must release it. Without it, pError
    // would release the object during unwinding.
    throw pError.Detach();
}

void QZERR_RethrowError(Error* pError) {
    if (pError == nullptr) {
        return;
    }
    // The handler gets a reference of its own, and the caller keeps the one it had.
    pError->AddRef();
    throw pError;
}

QZSTD::CAutoPtr<Error> QZERR_ErrorFromCaughtError(Error* pError, const char* szFile,
                                                  int32_t nLine) {
    if (pError != nullptr) {
        // The result has its own reference; the one that came with the caught pointer is not taken
        // over.
        pError->AddRef();
        return QZSTD::CAutoPtr<Error>(pError);
    }
    Error* pNew = nullptr;
    // A caught null pointer carries no information and is reported as out of memory, with the
    // registered description as its text.
    QZERR_CreateErrorV(&pNew, L"QZSTD", QZERR::c_nStdNoMemory, szFile, nLine, nullptr);
    return QZSTD::CAutoPtr<Error>(pNew);
}

QZSTD::CAutoPtr<Error> QZERR_ErrorFromStdException(const std::exception& e, const char* szFile,
                                                   int32_t nLine) {
    Error* pNew = nullptr;
    // The cast also matches classes derived from bad_alloc, such as std::bad_array_new_length.
    if (dynamic_cast<const std::bad_alloc*>(&e) != nullptr) {
        QZERR_CreateErrorV(&pNew, L"QZSTD", QZERR::c_nStdNoMemory, szFile, nLine, nullptr);
        return QZSTD::CAutoPtr<Error>(pNew);
    }
    // The exception's text is passed as an argument and not as the format, so a text like "100%s"
    // comes through unchanged.
    QZERR_CreateErrorV(&pNew, L"QZSTD", QZERR::c_nStdUnspecified, szFile, nLine, L"%hs", e.what());
    return QZSTD::CAutoPtr<Error>(pNew);
}

QZSTD::CAutoPtr<Error> QZERR_ErrorFromUnknownException(const char* szFile, int32_t nLine) {
    Error* pNew = nullptr;
    QZERR_CreateErrorV(&pNew, L"QZSTD", QZERR::c_nStdUnexpectedFault, szFile, nLine, nullptr);
    return QZSTD::CAutoPtr<Error>(pNew);
}

// Writes one entry for each error of the nested chain, starting at pError. It takes its own
// references and leaves the caller's alone.
void QZERR_TraceCaughtError(int32_t nLevel, Error* pError, const wchar_t* szwTraceModule,
                            const char* szFunction, const char* szFile, int32_t nLine) {
    // A chain longer than this is cut in the trace.
    constexpr size_t c_nMaxTracedChain = 64;
    QZERR::detail::Guarded([&] {
        // Raising these to level 1 lets them through at trace settings that would hide the level
        // asked for.
        if (QZERR_IsInternalFault(pError)) {
            nLevel = 1;
        }
        if (szwTraceModule == nullptr || *szwTraceModule == L'\0') {
            szwTraceModule = L"QZERR";
        }
        QZSTD::TraceInfo* pInfo = QZSTD::GetTraceInfo();
        BYTE bFound = 0;
        // Checked before the walk, so no localised texts are built for output that is switched
        // off. With the module at level 3, an error traced at level 5 ends here.
        if (pInfo == nullptr || pInfo->GetModuleTraceLevel(szwTraceModule, bFound) < nLevel) {
            return;
        }
        const char* szSiteFile = szFile != nullptr ? szFile : "";
        const char* szSiteFunction = szFunction != nullptr ? szFunction : "";
        if (pError == nullptr) {
            QZSTDTRC::Trace(nLevel, szwTraceModule, L"Unknown error was caught in %hs, %hs@%d\n",
                            szSiteFunction, szSiteFile, nLine);
            return;
        }
        pError->AddRef();
        QZSTD::CAutoPtr<Error> pCurrent(pError);
        for (size_t n = 1; pCurrent && n <= c_nMaxTracedChain; ++n) {
            std::wstring wstrLocalized;
            // When there is no localised text the string stays empty, and the entry shows '' for
            // it.
            QZERR::GetLocalizedErrorText(pCurrent, &wstrLocalized);
            QZSTDTRC::Trace(nLevel, szwTraceModule,
                            L"#%zu, Error was caught in %hs, %hs@%d. Error params: (%u/0x%X "
                            L"(\"%ls\"), \"%ls\", %hs@%d)\n\tError loc: '%ls'.\n",
                            n, szSiteFunction, szSiteFile, nLine,
                            static_cast<uint32_t>(pCurrent->GetCode()),
                            static_cast<uint32_t>(pCurrent->GetSubcode()),
                            pCurrent->GetMessageText(), pCurrent->GetModuleName(),
                            pCurrent->GetFileName(), pCurrent->GetLine(), wstrLocalized.c_str());
            // Must start as null for each step, because GetNestedError leaves an occupied pointer
            // alone. It returns the nested error with a reference, which Attach takes over; a null
            // result ends the loop.
            Error* pNext = nullptr;
            pCurrent->GetError2()->GetNestedError(&pNext);
            pCurrent.Attach(pNext);
        }
    });
}
