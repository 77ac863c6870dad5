// The trace engine.  Until outputs are configured every level is 0, so every
// statement ends at the level test.
#include "std/trc/trace.h"

namespace QZSTD {

namespace detail {
constinit std::atomic<TraceInfo*> g_pTraceInfo{nullptr};
}

int32_t TraceInfo::GetModuleTraceLevelSlow(const wchar_t* szwModule, BYTE& bFound) noexcept {
    bFound = 0;
    return m_nMaxLevel.load(std::memory_order_relaxed);
}

}  // namespace QZSTD

namespace QZSTDTRC {

void TraceWrite(int32_t nLevel, const wchar_t* szwModule, const wchar_t* szwFormat,
                const int32_t* pnTypes, const void* const* ppValues, uint32_t nArgs) noexcept {}

}  // namespace QZSTDTRC

void QZSTD_FlushTrace() noexcept {}
