// The time measurer: a scoped object that brackets a step of work with two
// trace lines, "Starting <step>..." when it begins and, when it ends, the
// elapsed wall-clock time, the thread's user and kernel CPU time spent in
// the step with the CPU load, and the error when the step failed.
//
//   QZDBG::CDbgTimeMeasurer3<char> measurer(L"QZSTD", "QZSTD::LoadStrings",
//   QZSTDTRC::c_nLevelInfo); try { ...step... } catch (QZERR::Error* pError) {
//   measurer.EndWithError(pError); throw; }
//
// When the module's trace level is below the measurer's level, a measurer
// costs one level test and makes no clock, counter or thread-time call.  A
// measurer belongs to one thread: the step must end on the thread that
// started it.  Nothing here throws; failures inside are traced and dropped.
#pragma once

#include <cstdint>
#include <string>

#include "std/trc/trace.h"

namespace QZERR {
class Error;
}

namespace QZDBG {

// What a started measurement remembers.
struct MeasureState {
    int32_t nKind;          // 3 while armed, 0 when off
    uint64_t qwStart;       // the start in performance-counter counts, or the 32-bit tick count
    int64_t nUserMs;        // thread user time at the start; -1 when not known
    int64_t nKernelMs;      // thread kernel time at the start; -1 when not known
    uint32_t dwStartTicks;  // the 32-bit tick count at the start
    bool bPerfCounter;      // qwStart holds a performance-counter value
};

inline constexpr int32_t c_nMeasureArmed = 3;

namespace detail {

// Steps of a measurement, out of line of the measured code.  Start gives
// true when the start line was written, so an end line is due.
bool StartMeasureI(const wchar_t* szwModule, const char* szFunction, int32_t nLevel,
                   MeasureState& state) noexcept;
void EndMeasureI(const wchar_t* szwModule, const wchar_t* szwFunction, const char* szFunction,
                 int32_t nLevel, MeasureState& state, QZERR::Error* pError) noexcept;

// The trace level test every measurer makes first (a module's level is 0
// while tracing is not set up).
inline bool LevelAllows(const wchar_t* szwModule, int32_t nLevel) noexcept {
    QZSTD::TraceInfo* pInfo = QZSTD::GetTraceInfo();
    BYTE bFound = 0;
    const int32_t nModuleLevel =
        pInfo != nullptr ? pInfo->GetModuleTraceLevel(szwModule, bFound) : 0;
    return nModuleLevel >= nLevel;
}

}  // namespace detail

template <class Char>
class CDbgTimeMeasurer3;

// The measurer of a step named by a narrow text.  szwModule and szFunction
// must outlive the measurer.
template <>
class CDbgTimeMeasurer3<char> {
public:
    CDbgTimeMeasurer3(const wchar_t* szwModule, const char* szFunction, int32_t nLevel) noexcept
        : m_szwModule(szwModule), m_szFunction(szFunction), m_nLevel(nLevel) {
        m_state.nKind = c_nMeasureArmed;
        if (detail::LevelAllows(szwModule, nLevel)) {
            m_bStarted = detail::StartMeasureI(szwModule, szFunction, nLevel, m_state);
        } else {
            m_state.nKind = 0;
        }
    }

    virtual ~CDbgTimeMeasurer3() {
        if (m_bStarted) {
            detail::EndMeasureI(m_szwModule, nullptr, m_szFunction, m_nLevel, m_state, nullptr);
        }
    }

    CDbgTimeMeasurer3(const CDbgTimeMeasurer3&) = delete;
    CDbgTimeMeasurer3& operator=(const CDbgTimeMeasurer3&) = delete;

    // Ends the measurement now with pError in the end line; the destruction
    // then writes nothing more.  Catch clauses call it before rethrowing.
    void EndWithError(QZERR::Error* pError) noexcept {
        if (m_bStarted) {
            detail::EndMeasureI(m_szwModule, nullptr, m_szFunction, m_nLevel, m_state, pError);
            m_bStarted = false;
        }
    }

private:
    MeasureState m_state;
    const wchar_t* m_szwModule;
    const char* m_szFunction;
    int32_t m_nLevel;
    bool m_bStarted = false;
};

// The calling thread's user and kernel CPU time in milliseconds; both -1
// when the system cannot tell.
void GetCurrentThreadTimesMs(int64_t& nUserMs, int64_t& nKernelMs) noexcept;

// Test switch: with bOff set, measurers act as on a system without a
// performance counter and time steps with the 32-bit tick count.
void DisablePerformanceCounterForTesting(bool bOff) noexcept;

// The lookup of the calling thread's request id that measure lines show.
// The thread store sets it when it is created (the measurer sits below the
// thread store); until then a measure line shows "", as a thread without a
// request id does.  Any thread; the lookup must not throw.
using PfnRequestIdText = std::string (*)() noexcept;
void SetRequestIdLookup(PfnRequestIdText pfnLookup) noexcept;

}  // namespace QZDBG
