// The framework's clock: the millisecond tick counter, the current UTC time
// split into seconds and milliseconds, the 32-bit UTC conversion of a
// broken-down time and the performance-counter frequency.
//
// The tick counter is available for the whole life of the process: before the
// framework's start-up and after its shut-down it is the counter over
// GetTickCount64.
#pragma once

#include <cstdint>
#include <ctime>

#include "win/base.h"
#include "win/sync.h"

namespace QZSTD {

// A monotonic millisecond counter.
class TickCount {
public:
    virtual ~TickCount() = default;
    // Milliseconds since an arbitrary start, never going backwards.
    virtual uint64_t GetTicks() = 0;
    // The low 32 bits of a millisecond count; wraps after about 49.7 days.
    virtual uint32_t GetTicks32() = 0;
};

// The counter over the system's 64-bit tick count.  Lock-free.
class TickCountNewWinImpl final : public TickCount {
public:
    using PfnGetTickCount64 = ULONGLONG (*)();
    explicit TickCountNewWinImpl(PfnGetTickCount64 pfnGetTickCount64) noexcept
        : m_pfnGetTickCount64(pfnGetTickCount64) {}
    uint64_t GetTicks() override { return m_pfnGetTickCount64(); }
    uint32_t GetTicks32() override { return static_cast<uint32_t>(m_pfnGetTickCount64()); }

private:
    PfnGetTickCount64 m_pfnGetTickCount64;
};

// The counter over a 32-bit tick count: GetTicks counts the wraps it sees, so
// it is monotonic as long as it is called at least once per wrap period.
// GetTicks is serialised on the counter's own lock.
class TickCountOldWinImpl final : public TickCount {
public:
    using PfnGetTickCount = DWORD (*)();
    // pfnGetTickCount: the 32-bit source, GetTickCount unless a test gives
    // its own.
    explicit TickCountOldWinImpl(PfnGetTickCount pfnGetTickCount = nullptr);
    ~TickCountOldWinImpl() override;
    TickCountOldWinImpl(const TickCountOldWinImpl&) = delete;
    TickCountOldWinImpl& operator=(const TickCountOldWinImpl&) = delete;
    uint64_t GetTicks() override;
    uint32_t GetTicks32() override { return m_pfnGetTickCount(); }

private:
    uint32_t m_nWrapCount = 0;
    uint32_t m_nLastTick = 0;
    CRITICAL_SECTION m_cs;
    PfnGetTickCount m_pfnGetTickCount;
};

// The process's tick counter: the one the framework's start-up chose, or the
// counter over GetTickCount64 outside the framework's start-up window.
// Never null.
TickCount* GetTickCounter() noexcept;

// The current UTC time as seconds since 1970-01-01 00:00:00 and the
// milliseconds within that second.  A time before 1970 gives 0 and 0.
void GetCurrentTimeSecMs(int64_t& nSeconds, uint32_t& nMilliseconds) noexcept;

}  // namespace QZSTD

// Start-up stages of the framework (run under its initialisation lock).
// Counted start and stop of the time module; they only count.
void QZSTD_InitializeTime();
void QZSTD_DeinitializeTime();
// Chooses the tick counter: the counter over GetTickCount64 when kernel32
// exports it, else the 32-bit counter with wrap counting.  Replaces any
// previous choice.
void QZSTD_CreateTickCount();
// Forgets the chosen counter; GetTickCounter falls back to GetTickCount64.
void QZSTD_DeleteTickCount();
// Test switch: with bOld set, QZSTD_CreateTickCount chooses the 32-bit
// counter as on a system without GetTickCount64.
void QZSTD_UseOldTickCountForTesting(bool bOld);

// The performance-counter frequency, read once per process; 0 when the
// system has no performance counter.
int64_t QZSTD_GetPerformanceFrequency() noexcept;

// Seconds since 1970 of a broken-down UTC time (tm_year 69..139, tm_mon
// folded into the year when outside 0..11), or -1 when the result is not a
// 32-bit second count from 1970 on.  On success pTm is rewritten with the
// normalised fields, weekday and day of the year included.  Never throws.
int32_t UtcTmToTime32(struct tm* pTm) noexcept;
