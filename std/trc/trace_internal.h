// Internals of the trace engine shared by its files: the argument list of a
// statement, the trace line lock, the local time and the banner writers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "std/trc/trace.h"

namespace QZSTD {

// The typed arguments of one statement, on the caller's stack.
struct TraceArgList {
    const int32_t* m_pnTypes;
    const void* const* m_ppValues;
    uint32_t m_nSize;
    uint32_t m_nIndex;
};

}  // namespace QZSTD

namespace QZSTDTRC {

// Serialises the time and dispatch of lines (and the statements of threads
// without buffers of their own), the sink and the module-level cache.  Never
// destroyed.
CRITICAL_SECTION* TraceLineLock() noexcept;

// Holds a trace lock for a scope.
class StateLock {
public:
    explicit StateLock(CRITICAL_SECTION* pcs) noexcept : m_pcs(pcs) { EnterCriticalSection(pcs); }
    ~StateLock() { LeaveCriticalSection(m_pcs); }
    StateLock(const StateLock&) = delete;
    StateLock& operator=(const StateLock&) = delete;

private:
    CRITICAL_SECTION* m_pcs;
};

// The local date and time of the current moment: "dd.mm.yyyy hh:mm:ss" and
// the milliseconds.
struct LocalNow {
    uint32_t nDay, nMonth, nYear, nHour, nMinute, nSecond, nMilliseconds;
    bool bDst;
    int32_t nOffsetSeconds;  // east of UTC, daylight shift included
};
LocalNow GetLocalNow() noexcept;

// Text of a banner line: printf-style with trusted arguments, cut to 511
// UTF-16 units.
std::wstring FormatBannerLine(const wchar_t* szwFormat, ...);

// Trace files: opened truncated, as UTF-8, fully buffered.  Null on failure.
QZCRT_FILE* OpenTraceFile(const std::wstring& wstrPath) noexcept;
// Writes one line and its line feed.
void WriteTraceFileLine(QZCRT_FILE* pFile, const wchar_t* szwLine) noexcept;
// Closes a trace file; a failure is reported on standard error.
void CloseTraceFile(QZCRT_FILE* pFile, const wchar_t* szwWhat) noexcept;

// Banners, written into a file or into the sink through a trace stream.
void WriteOpeningBanner(std::wostream& stream, uint32_t dwFlags);
void WriteClosingBanner(std::wostream& stream);
void WriteSystemLine(std::wostream& stream, uint32_t dwFlags);
void WriteEnvironment(std::wostream& stream);
void WriteOpeningBannerToFile(QZCRT_FILE* pFile, uint32_t dwFlags) noexcept;
void WriteClosingBannerToFile(QZCRT_FILE* pFile) noexcept;

// The stem with its part extension switched: "x.part1" -> "x.part2" and back.
// Any other stem fails the part assertion.
std::wstring NextPartFileName(const std::wstring& wstrStem);

}  // namespace QZSTDTRC
