// Lazy initialisers of libraries that need a process-wide start-up and
// clean-up (Windows sockets, the DHCP client API, the HTTP client).  The
// framework's start-up only registers a user; the library is started by the
// first code that needs it, and the last user's deinitialisation cleans it
// up.  A process that never uses the library never starts it.
#pragma once

#include <atomic>
#include <cstdint>

#include "std/base/autoptr.h"
#include "std/base/fatal.h"
#include "std/thr/critsec.h"
#include "std/trc/trace.h"

// Windows sockets: count a user / drop one (the last one cleans sockets up).
void QZSOCK_Initialize();
void QZSOCK_Deinitialize();
// Starts Windows sockets when they are not started yet; call before every
// use of sockets.  Outside a QZSOCK_Initialize .. QZSOCK_Deinitialize window
// it is a fatal stop, and so is a start-up that fails.
void QZSOCK_EnsureLazyInit();

// The DHCP helper: counts a user; it has no deinitialisation.
void QZDHCP_HLP_Initialize();

namespace QZSTD {

// One lazy module: a use count and the instance of TInstance (whose
// constructor starts the library and whose destructor cleans it up), both
// under the module's own lock.  One static object per module, constructed
// on first use; at exit it destroys an instance that is still there.
template <class TInstance>
class LazyModule {
public:
    LazyModule(const wchar_t* szwTraceModule, const char* szTracedName)
        : m_szwTraceModule(szwTraceModule), m_szTracedName(szTracedName) {
        QZSTD_CreateCriticalSection(m_pLock.Out());
    }
    LazyModule(const LazyModule&) = delete;
    LazyModule& operator=(const LazyModule&) = delete;

    // Counts a user; the first one is traced with the caller's source file
    // and line.
    void Initialize(const char* szFile = __builtin_FILE(), int32_t nLine = __builtin_LINE()) {
        AutoCriticalSection lock(m_pLock);
        if (m_nUses.fetch_add(1) == 0) {
            QZSTDTRC::Trace(QZSTDTRC::c_nLevelSummary, m_szwTraceModule, L"LAZY_INIT %hs, %hs@%d",
                            m_szTracedName, szFile, nLine);
        }
    }

    // Drops a user (nothing without one); the last one destroys the
    // instance.
    void Deinitialize() {
        AutoCriticalSection lock(m_pLock);
        if (m_nUses.load() > 0 && m_nUses.fetch_sub(1) == 1) {
            m_pInstance.Reset();
        }
    }

    // Creates the instance unless there is one; a fatal stop without a user.
    void EnsureInstance() {
        AutoCriticalSection lock(m_pLock);
        if (m_nUses.load() == 0) {
            QZSTD_FatalTrap();
        }
        if (!m_pInstance) {
            m_pInstance.Reset(new TInstance);
        }
    }

    uint32_t GetUseCount() const noexcept { return m_nUses.load(); }
    bool HasInstance() const noexcept { return static_cast<bool>(m_pInstance); }

private:
    const wchar_t* m_szwTraceModule;
    const char* m_szTracedName;
    CAutoPtr<CriticalSection> m_pLock;
    std::atomic<uint32_t> m_nUses{0};
    CPointer<TInstance> m_pInstance;
};

}  // namespace QZSTD
