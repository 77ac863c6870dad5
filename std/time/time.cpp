// The framework's clock.  The tick counters live for the whole process and
// are never destroyed: the holder only points at the chosen one, so a thread
// that reads the counter while the framework shuts down never touches freed
// memory.
#include "std/time/time.h"

#include <windows.h>

#include <atomic>

namespace QZSTD {

// A null source selects the system's own GetTickCount; a caller can pass a function of its own to
// control the wraps.
TickCountOldWinImpl::TickCountOldWinImpl(PfnGetTickCount pfnGetTickCount)
    : m_pfnGetTickCount(pfnGetTickCount != nullptr ? pfnGetTickCount : &::GetTickCount) {
    InitializeCriticalSection(&m_cs);
}

TickCountOldWinImpl::~TickCountOldWinImpl() { DeleteCriticalSection(&m_cs); }

// Widens the 32-bit count by counting wraps: after 4294967290 a reading of 5 is smaller, so the
// wrap count becomes 1 and the result 4294967301. A wrap shows only as a smaller value than the
// last one, so calls must come at least once per 2^32 ms, about 49 days.
uint64_t TickCountOldWinImpl::GetTicks() {
    EnterCriticalSection(&m_cs);
    // The source must be read inside the lock. Otherwise two threads could store their readings in
    // the wrong order, and the older one would count as a wrap.
    const uint32_t nTick = m_pfnGetTickCount();
    if (nTick < m_nLastTick) {
        ++m_nWrapCount;
    }
    m_nLastTick = nTick;
    const uint64_t nResult = (static_cast<uint64_t>(m_nWrapCount) << 32) | nTick;
    LeaveCriticalSection(&m_cs);
    return nResult;
}

namespace {

// Null outside the span between QZSTD_CreateTickCount and QZSTD_DeleteTickCount; GetTickCounter
// then uses the default counter.
constinit std::atomic<TickCount*> g_pTickCount{nullptr};
constinit std::atomic<bool> g_bUseOldTickCount{false};
constinit std::atomic<int32_t> g_nTimeUseCount{0};

// Built on first use, which may be before start-up; the language makes that first construction
// happen once even with several threads.
TickCount* NewTickCounter() noexcept {
    static TickCount* const s_pCounter = new TickCountNewWinImpl(&::GetTickCount64);
    return s_pCounter;
}

// One object for the whole process, so its wrap count survives a delete and a later create.
TickCount* OldTickCounter() {
    static TickCount* const s_pCounter = new TickCountOldWinImpl();
    return s_pCounter;
}

}  // namespace

// Never returns null. The acquire load pairs with the release store in QZSTD_CreateTickCount, so a
// thread that sees the pointer also sees the finished object.
TickCount* GetTickCounter() noexcept {
    TickCount* pCounter = g_pTickCount.load(std::memory_order_acquire);
    return pCounter != nullptr ? pCounter : NewTickCounter();
}

void GetCurrentTimeSecMs(int64_t& nSeconds, uint32_t& nMilliseconds) noexcept {
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    const int64_t nFileTime =
        static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
    // FILETIME counts 100 ns units from 1601. Taking off the distance to 1970 and dividing by
    // 10000 gives Unix milliseconds, so 1700000000123 splits into 1700000000 s and 123 ms.
    const int64_t nMs = (nFileTime - 116444736000000000LL) / 10000;
    // A clock set before 1970 reports zero for both parts instead of a negative remainder cast to
    // unsigned.
    if (nMs < 0) {
        nSeconds = 0;
        nMilliseconds = 0;
        return;
    }
    nSeconds = nMs / 1000;
    nMilliseconds = static_cast<uint32_t>(nMs % 1000);
}

}  // namespace QZSTD

void QZSTD_InitializeTime() { QZSTD::g_nTimeUseCount.fetch_add(1, std::memory_order_relaxed); }

void QZSTD_DeinitializeTime() {
    int32_t nCount = QZSTD::g_nTimeUseCount.load(std::memory_order_relaxed);
    // A failed exchange reloads nCount, so the test for a positive count is repeated each time and
    // the count cannot drop below zero, even with concurrent calls.
    while (nCount > 0 && !QZSTD::g_nTimeUseCount.compare_exchange_weak(nCount, nCount - 1)) {
    }
}

void QZSTD_CreateTickCount() {
    // The choice is read only here, so QZSTD_UseOldTickCountForTesting has no effect until the
    // next create.
    QZSTD::TickCount* pCounter = QZSTD::g_bUseOldTickCount.load(std::memory_order_relaxed)
                                     ? QZSTD::OldTickCounter()
                                     : QZSTD::NewTickCounter();
    QZSTD::g_pTickCount.store(pCounter, std::memory_order_release);
}

void QZSTD_DeleteTickCount() { QZSTD::g_pTickCount.store(nullptr, std::memory_order_release); }

void QZSTD_UseOldTickCountForTesting(bool bOld) {
    QZSTD::g_bUseOldTickCount.store(bOld, std::memory_order_relaxed);
}

int64_t QZSTD_GetPerformanceFrequency() noexcept {
    // Asked once and kept for the life of the process. Zero, for a failed query, makes the
    // measurer fall back to the tick count.
    static const int64_t s_nFrequency = [] {
        LARGE_INTEGER li;
        return QueryPerformanceFrequency(&li) ? li.QuadPart : 0;
    }();
    return s_nFrequency;
}

namespace {

// Days from 1970-01-01 to the civil date (proleptic Gregorian), and back.
void CivilFromDays(int64_t nDays, int32_t& nYear, int32_t& nMonth, int32_t& nDay) noexcept {
    // Shifts day zero to 1 March of year 0, so that the leap day is the last day of a shifted
    // year. Day 0 becomes 719468: era 4, year 369 of the era, day 306 of the year, which comes out
    // as 1970-01-01.
    nDays += 719468;
    // Rounds down for negative days as well, since plain division would round toward zero; 146097
    // is the number of days in 400 years.
    const int64_t nEra = (nDays >= 0 ? nDays : nDays - 146096) / 146097;
    const int64_t nDoe = nDays - nEra * 146097;
    const int64_t nYoe = (nDoe - nDoe / 1460 + nDoe / 36524 - nDoe / 146096) / 365;
    const int64_t nDoy = nDoe - (365 * nYoe + nYoe / 4 - nYoe / 100);
    // Months count from March as 0, and five of them in a row from March take 153 days.
    const int64_t nMp = (5 * nDoy + 2) / 153;
    nDay = static_cast<int32_t>(nDoy - (153 * nMp + 2) / 5 + 1);
    nMonth = static_cast<int32_t>(nMp < 10 ? nMp + 3 : nMp - 9);
    // January and February end the shifted year, so they belong to the next calendar year.
    nYear = static_cast<int32_t>(nYoe + nEra * 400 + (nMonth <= 2 ? 1 : 0));
}

bool IsLeapYear(int32_t nYear) noexcept {
    return (nYear % 4 == 0 && nYear % 100 != 0) || nYear % 400 == 0;
}

}  // namespace

// Seconds since 1970 for a UTC date, with every field of pTm normalised on success. Negative times
// are refused, so -1 cannot be mistaken for a valid result.
int32_t UtcTmToTime32(struct tm* pTm) noexcept {
    // Days of the year before each month, minus one.
    static constexpr int32_t c_aDaysBefore[13] = {-1,  30,  58,  89,  119, 150, 180,
                                                  211, 242, 272, 303, 333, 364};
    if (pTm == nullptr) {
        return -1;
    }
    int64_t nYear = pTm->tm_year;
    // The window of 1969 to 2039 is a year wider on each side than the result allows, because the
    // later fields may bring the date back: 32 December 1969 gives 0.
    if (nYear < 69 || nYear > 139) {
        return -1;
    }
    int64_t nMonth = pTm->tm_mon;
    if (nMonth < 0 || nMonth > 11) {
        // Division rounds toward zero, so a negative remainder needs the correction below: month
        // -1 of 2000 becomes month 11 of 1999.
        nYear += nMonth / 12;
        nMonth %= 12;
        if (nMonth < 0) {
            nMonth += 12;
            --nYear;
        }
        pTm->tm_mon = static_cast<int>(nMonth);
        if (nYear < 69 || nYear > 139) {
            return -1;
        }
        pTm->tm_year = static_cast<int>(nYear);
    }
    int64_t nDays = c_aDaysBefore[nMonth];
    // Division by four is a sufficient leap year test within the window, as 2000 is a leap year.
    if (nYear % 4 == 0 && nMonth >= 2) {
        ++nDays;
    }
    // The first term counts the leap days of earlier years. For 1970 it is 17 + 25550 - 25567 = 0,
    // and the table's -1 plus day 1 gives day 0.
    nDays += (nYear - 1) / 4 + nYear * 365 - 25567;
    // The remaining fields are the caller's and may be anything: every step
    // is checked for overflow.
    int64_t nSeconds = 0;
    if (__builtin_add_overflow(nDays, static_cast<int64_t>(pTm->tm_mday), &nDays) ||
        __builtin_mul_overflow(nDays, int64_t{24}, &nSeconds) ||
        __builtin_add_overflow(nSeconds, static_cast<int64_t>(pTm->tm_hour), &nSeconds) ||
        __builtin_mul_overflow(nSeconds, int64_t{60}, &nSeconds) ||
        __builtin_add_overflow(nSeconds, static_cast<int64_t>(pTm->tm_min), &nSeconds) ||
        __builtin_mul_overflow(nSeconds, int64_t{60}, &nSeconds) ||
        __builtin_add_overflow(nSeconds, static_cast<int64_t>(pTm->tm_sec), &nSeconds)) {
        return -1;
    }
    if (nSeconds < 0 || nSeconds > INT32_MAX) {
        return -1;
    }
    // The fields are rebuilt from the seconds, so oversized input comes out in range.
    const int64_t nDayNumber = nSeconds / 86400;
    const int64_t nInDay = nSeconds % 86400;
    int32_t nY = 0, nM = 0, nD = 0;
    CivilFromDays(nDayNumber, nY, nM, nD);
    // The table is one too low on purpose, which makes the result zero-based: 1 January is -1 + 1
    // = 0.
    int32_t nYday = c_aDaysBefore[nM - 1] + nD;
    if (IsLeapYear(nY) && nM > 2) {
        ++nYday;
    }
    pTm->tm_sec = static_cast<int>(nInDay % 60);
    pTm->tm_min = static_cast<int>(nInDay / 60 % 60);
    pTm->tm_hour = static_cast<int>(nInDay / 3600);
    pTm->tm_mday = nD;
    pTm->tm_mon = nM - 1;
    pTm->tm_year = nY - 1900;
    pTm->tm_wday = static_cast<int>((nDayNumber + 4) % 7);  // 1970-01-01 was a Thursday
    pTm->tm_yday = nYday;
    pTm->tm_isdst = 0;
    return static_cast<int32_t>(nSeconds);
}
