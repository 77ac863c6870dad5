// The trace state: its creation, the module-level cache behind the level
// test, the switches, closing and flushing, and the configuration used by
// tests.
//
// The state and its locks are built once and never freed.  At process exit
// the state is closed: the closing banners are written, the files flushed and
// closed; a thread that traces afterwards finds no output.
#include <windows.h>

#include <cstdlib>

#include "platform/utf.h"
#include "trace_internal.h"
#include "tracers.h"

namespace QZSTD {

namespace detail {
// Decides whether a trace statement may produce output, and opens and closes the outputs behind
// that decision. The setters change the main file, the outputs, the module map or the sink under
// the state lock; UpdateSwitches then derives the maximum level, the enabled flag and the gate,
// which are atomics read without a lock. Module levels come from a cache that is copied from the
// map whenever the generation number differs. Where both locks are needed here, the line lock is
// taken before the state lock.
constinit std::atomic<TraceInfo*> g_pTraceInfo{nullptr};
// Normally the maximum level. While a module level of 1 or more exists it is INT32_MAX, because a
// module may exceed the maximum: HIGH at 9 with a main level of 5 must still reach the map.
constinit std::atomic<int32_t> g_nTraceLevelGate{0};
}  // namespace detail

}  // namespace QZSTD

namespace QZSTDTRC {

// Constant initialisation makes the lock usable in static initialisers of other files, whatever
// their order.
CRITICAL_SECTION* TraceLineLock() noexcept {
    static constinit CRITICAL_SECTION s_cs = QZPLAT_CRITICAL_SECTION_INIT;
    return &s_cs;
}

namespace {

// The per-process copy of the module-level map and the generation it was
// copied at.  Guarded by the trace line lock.
struct ModuleCache {
    QZSTD::ModuleLevelMap map;
    uint32_t nGeneration = 0;
};

// Callers hold the line lock. The first call allocates and may throw, so it belongs inside a try
// block.
ModuleCache& Cache() {
    static ModuleCache* const s_pCache = new ModuleCache();
    return *s_pCache;
}

void CloseTraceAtExit() { QZSTD::GetTraceInfo()->CloseAtExit(); }

// Builds the state before main; statements of earlier static initialisers
// find no state and are dropped.
const bool g_bTraceInfoBuilt = [] {
    QZSTD::detail::g_pTraceInfo.store(new QZSTD::TraceInfo(), std::memory_order_release);
    // Registered after the store, because the handler uses the pointer without a null test.
    std::atexit(&CloseTraceAtExit);
    return true;
}();

}  // namespace
}  // namespace QZSTDTRC

namespace QZSTD {

// Borrows the text: the caller's string must outlive the key. Null becomes the empty string, so
// comparing and hashing need no null test.
TheString::TheString(const wchar_t* szw) noexcept : m_szw(szw != nullptr ? szw : L"") {}

// For keys that outlive the caller's string. m_szw points into the shared string, so copies of the
// key that share m_pCopy stay valid.
TheString TheString::Copy(const wchar_t* szw) {
    TheString key;
    key.m_pCopy = std::make_shared<const std::wstring>(szw != nullptr ? szw : L"");
    key.m_szw = key.m_pCopy->c_str();
    return key;
}

// Compares text, not addresses, so a borrowed key finds a copied one. Case matters: "low" does not
// match "LOW".
bool TheString::operator==(const TheString& other) const noexcept {
    return std::wcscmp(m_szw, other.m_szw) == 0;
}

size_t TheStringHash::operator()(const TheString& key) const noexcept {
    return QZPLAT::HashUtf16Units(key.c_str());
}

TraceInfo::TraceInfo() : m_pLock(new CRITICAL_SECTION) { InitializeCriticalSection(m_pLock); }

// With LOW at 1 and a maximum of 5, "LOW" gives 1 with bFound 1, and "OTHER" gives 5 with bFound
// 0. If the cache cannot be built or filled, the maximum level is the answer.
int32_t TraceInfo::GetModuleTraceLevelSlow(const wchar_t* szwModule, BYTE& bFound) noexcept {
    if (szwModule == nullptr || *szwModule == L'\0' ||
        m_bModuleLevelsInUse.load(std::memory_order_relaxed) == 0) {
        // No map to consult: the maximum level, without a lock.
        bFound = 0;
        return m_nMaxLevel.load(std::memory_order_relaxed);
    }
    CRITICAL_SECTION* pLineLock = QZSTDTRC::TraceLineLock();
    EnterCriticalSection(pLineLock);
    bFound = 0;
    int32_t nResult = m_nMaxLevel.load(std::memory_order_relaxed);
    // The flag is read again because it may have changed while this thread waited for the line
    // lock.
    if (szwModule != nullptr && *szwModule != L'\0' &&
        m_bModuleLevelsInUse.load(std::memory_order_relaxed) != 0) {
        QZSTDTRC::ModuleCache* pCache = nullptr;
        try {
            pCache = &QZSTDTRC::Cache();
            const uint32_t nGeneration = m_nGeneration.load(std::memory_order_acquire);
            if (pCache->nGeneration != nGeneration) {
                Lock();
                try {
                    pCache->map = m_mapModuleLevels;
                    // Read again under the state lock, so that the number belongs to the map just
                    // copied, even if a level was set after the first read.
                    pCache->nGeneration = m_nGeneration.load(std::memory_order_relaxed);
                } catch (...) {
                    pCache->map.clear();  // retried at the next test
                }
                Unlock();
            }
            const auto it = pCache->map.find(TheString(szwModule));
            if (it != pCache->map.end()) {
                bFound = 1;
                nResult = it->second;
            }
        } catch (...) {
        }
    }
    LeaveCriticalSection(pLineLock);
    return nResult;
}

// The caller holds the state lock. Every change to the levels, the outputs, the main file or the
// sink must be followed by this call, or readers keep using the old switches.
void TraceInfo::UpdateSwitches() noexcept {
    uint8_t bInUse = 0;
    for (const auto& entry : m_mapModuleLevels) {
        // A map with no level of 1 or more counts as not in use; lookups then skip it and give the
        // maximum level.
        if (entry.second >= 1) {
            bInUse = 1;
            break;
        }
    }
    int32_t nMax = m_nMainLevel;
    for (const TraceOutput& output : m_vecOutputs) {
        if (output.m_nLevel > nMax) {
            nMax = output.m_nLevel;
        }
    }
    m_nMaxLevel.store(nMax, std::memory_order_relaxed);
    m_bModuleLevelsInUse.exchange(bInUse);
    detail::g_nTraceLevelGate.store(bInUse != 0 ? INT32_MAX : nMax, std::memory_order_relaxed);
    const bool bEnabled = m_pMainFile != nullptr || !m_vecOutputs.empty() || m_pSink != nullptr;
    m_bEnabled.exchange(bEnabled ? 1 : 0);
}

// The caller holds the state lock and calls UpdateSwitches afterwards.
void TraceInfo::CloseMainFile() noexcept {
    // With a sink set the file gets no closing banner; Close sends one to the sink.
    if (IsEnabled() && m_pMainFile != nullptr && m_pSink == nullptr) {
        QZSTDTRC::WriteClosingBannerToFile(m_pMainFile);
    }
    m_nMainLevel = 0;
    if (m_pMainFile != nullptr && m_bOwnsStream) {
        QZSTDTRC::CloseTraceFile(m_pMainFile, m_wstrMainFileName.c_str());
    }
    m_wstrMainFileName.clear();
    m_strMainFileNameA.clear();
    m_pMainFile = nullptr;
    m_bOwnsStream = 0;
}

// Closes the main file only: the sink, the further outputs and the module levels stay in place.
void TraceInfo::Close() noexcept {
    if (m_pSink != nullptr) {
        if (IsEnabled()) {
            try {
                QZSTDTRC::QueueTraceBuff buff(m_pSink);
                QZSTDTRC::QueueTraceStream stream(&buff);
                QZSTDTRC::WriteClosingBanner(stream);
            } catch (...) {
            }
        }
        // The stream and its buffer are gone by now, so the banner has reached the sink before the
        // flush.
        m_pSink->Flush();
    }
    Lock();
    CloseMainFile();
    UpdateSwitches();
    Unlock();
}

void TraceInfo::CloseAtExit() noexcept {
    // Whole statements of other threads finish first; later ones find no
    // output.
    CRITICAL_SECTION* pLineLock = QZSTDTRC::TraceLineLock();
    EnterCriticalSection(pLineLock);
    Close();
    Lock();
    for (TraceOutput& output : m_vecOutputs) {
        if (output.m_pFile != nullptr) {
            QZSTDTRC::WriteClosingBannerToFile(output.m_pFile);
            QZSTDTRC::CloseTraceFile(output.m_pFile, output.m_wstrPath.c_str());
            output.m_pFile = nullptr;
        }
    }
    // The outputs stay in the vector and the sink stays set, so UpdateSwitches could turn tracing
    // on again; the switches are cleared directly.
    m_nMaxLevel.store(0, std::memory_order_relaxed);
    m_bModuleLevelsInUse.exchange(0);
    detail::g_nTraceLevelGate.store(0, std::memory_order_relaxed);
    m_bEnabled.exchange(0);
    Unlock();
    LeaveCriticalSection(pLineLock);
}

// The current file is closed first, even if the new one then fails to open. A null or empty path
// therefore only closes, and gives false.
bool TraceInfo::OpenMainFile(const wchar_t* szwPath, int32_t nLevel, uint64_t nSizeLimit,
                             bool bRotation, uint32_t dwFlags) {
    Lock();
    CloseMainFile();
    bool bOpened = false;
    try {
        m_wstrMainFileName = szwPath != nullptr ? szwPath : L"";
        m_strMainFileNameA = QZPLAT::WideToUtf8(m_wstrMainFileName);
        m_pMainFile =
            m_wstrMainFileName.empty() ? nullptr : QZSTDTRC::OpenTraceFile(m_wstrMainFileName);
        if (m_pMainFile != nullptr) {
            m_bOwnsStream = 1;
            m_nMainLevel = nLevel;
            m_nMainSizeLimit = nSizeLimit;
            m_bRotation = bRotation ? 1 : 0;
            m_dwFlags = dwFlags;
            QZSTDTRC::WriteOpeningBannerToFile(m_pMainFile, m_dwFlags);
            bOpened = true;
        }
    } catch (...) {
    }
    UpdateSwitches();
    Unlock();
    return bOpened;
}

bool TraceInfo::AddOutput(const wchar_t* szwBaseName, int32_t nLevel, int32_t nSizeLimit,
                          uint32_t dwFlags) {
    Lock();
    bool bOpened = false;
    try {
        TraceOutput output;
        output.m_nLevel = nLevel;
        output.m_dwFlags = dwFlags;
        output.m_wstrBaseName = szwBaseName != nullptr ? szwBaseName : L"";
        output.m_nSizeLimit = nSizeLimit;
        m_vecOutputs.push_back(std::move(output));
        // Works on the stored element, as the local one has been moved from. The element stays in
        // the vector if opening fails, and its level still counts.
        bOpened = ReopenOutput(m_vecOutputs.back());
    } catch (...) {
    }
    UpdateSwitches();
    Unlock();
    return bOpened;
}

void TraceInfo::SetModuleLevel(const wchar_t* szwModule, int32_t nLevel) {
    Lock();
    try {
        m_mapModuleLevels[TheString::Copy(szwModule)] = nLevel;
        // Raised after the map has changed and under the same lock, so that the next lookup
        // replaces its cached copy.
        m_nGeneration.fetch_add(1, std::memory_order_release);
    } catch (...) {
    }
    UpdateSwitches();
    Unlock();
}

void TraceInfo::SetSink(TraceSink* pSink) {
    // Statements read the sink under the line lock: swap it under both.
    CRITICAL_SECTION* pLineLock = QZSTDTRC::TraceLineLock();
    EnterCriticalSection(pLineLock);
    Lock();
    // The new reference is taken before the old one is released, so setting the same sink again
    // cannot drop its last reference.
    if (pSink != nullptr) {
        pSink->AddRef();
    }
    TraceSink* pOld = m_pSink;
    m_pSink = pSink;
    UpdateSwitches();
    Unlock();
    LeaveCriticalSection(pLineLock);
    // Released outside both locks, so that code run by the last release does not hold them.
    if (pOld != nullptr) {
        pOld->Release();
    }
}

}  // namespace QZSTD

void QZSTD_FlushTrace() noexcept {
    QZSTD::TraceInfo* pInfo = QZSTD::GetTraceInfo();
    // The pointer is null until the static initialiser has built the state.
    if (pInfo == nullptr || !pInfo->IsEnabled()) {
        return;
    }
    pInfo->Flush();
}
