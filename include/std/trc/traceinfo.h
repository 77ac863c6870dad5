// The process-wide trace state and the level test every trace statement makes
// first.  A statement of level n for module m is written when n is at or below
// GetModuleTraceLevel(m); with the default state every level is 0.
#pragma once

#include <atomic>
#include <cstdint>

#include "win/base.h"

namespace QZSTD {

class TraceInfo {
public:
    // The level that applies to statements of szwModule.  bFound becomes 1 when
    // the module has its own entry in the module-level map, 0 when it gets the
    // maximum level; on the fast exit (no module levels in use and maximum
    // level 0) it is left untouched.  The fast exit takes no lock.
    int32_t GetModuleTraceLevel(const wchar_t* szwModule, BYTE& bFound) noexcept {
        if (m_nMaxLevel.load(std::memory_order_relaxed) == 0 &&
            (m_bModuleLevelsInUse.load(std::memory_order_relaxed) == 0 || szwModule == nullptr ||
             *szwModule == L'\0')) {
            return 0;
        }
        return GetModuleTraceLevelSlow(szwModule, bFound);
    }

private:
    int32_t GetModuleTraceLevelSlow(const wchar_t* szwModule, BYTE& bFound) noexcept;

    std::atomic<uint8_t> m_bEnabled{0};
    std::atomic<uint8_t> m_bModuleLevelsInUse{0};
    std::atomic<int32_t> m_nMaxLevel{0};
};

namespace detail {
extern std::atomic<TraceInfo*> g_pTraceInfo;
}

// The trace state, or null when tracing is not set up.
inline TraceInfo* GetTraceInfo() noexcept {
    return detail::g_pTraceInfo.load(std::memory_order_acquire);
}

}  // namespace QZSTD

// Flushes the trace outputs; safe on the crash path and without a trace state.
void QZSTD_FlushTrace() noexcept;
