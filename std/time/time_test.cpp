#include "std/time/time.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "platform/syscalls.h"

namespace {

TEST(TickCountTest, OldCounterCountsWraps) {
    // Six readings are for GetTicks and the last one is for GetTicks32. The repeated 5 checks that
    // an equal reading is not taken for a wrap.
    static const DWORD s_anRaw[] = {4294967290u, 5u, 5u, 4294967295u, 0u, 3u, 1u};
    static size_t s_nNext = 0;
    QZSTD::TickCountOldWinImpl counter([]() -> DWORD { return s_anRaw[s_nNext++]; });
    // The first 5 follows a larger reading, so one wrap is added: 4294967296 + 5. The 0 after
    // 4294967295 is the second wrap and gives 8589934592.
    const uint64_t anExpected[] = {4294967290ull, 4294967301ull, 4294967301ull,
                                   8589934591ull, 8589934592ull, 8589934595ull};
    for (uint64_t nExpected : anExpected) {
        EXPECT_EQ(nExpected, counter.GetTicks());
    }
    EXPECT_EQ(1u, counter.GetTicks32()) << "the raw count, unchanged";
}

TEST(TickCountTest, OldCounterNeverGoesBackwardsAcrossThreads) {
    // A 32-bit source that wraps every 4096 reads.
    static std::atomic<uint32_t> s_nRaw{0xFFFFF000u};
    QZSTD::TickCountOldWinImpl counter([]() -> DWORD { return s_nRaw.fetch_add(1); });
    std::atomic<bool> bBackwards{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            uint64_t nLast = 0;
            for (int i = 0; i < 20000; ++i) {
                const uint64_t n = counter.GetTicks();
                // Each thread compares only its own readings. A missed wrap would show here as a
                // drop of about 2^32.
                if (n < nLast) bBackwards = true;
                nLast = n;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_FALSE(bBackwards);
}

TEST(TickCountTest, NewCounterGivesTheSameValueInBothSlots) {
    // The value needs more than 32 bits, so GetTicks32 must return just its low half.
    QZSTD::TickCountNewWinImpl counter([]() -> ULONGLONG { return 0x123456789ull; });
    EXPECT_EQ(0x123456789ull, counter.GetTicks());
    EXPECT_EQ(0x23456789u, counter.GetTicks32());
}

TEST(TickCountTest, CounterIsAvailableInsideAndOutsideStartUp) {
    // No tick count has been created by this test yet, so this is the default counter; its address
    // is compared again after the delete.
    QZSTD::TickCount* pOutside = QZSTD::GetTickCounter();
    ASSERT_NE(nullptr, pOutside);
    EXPECT_NE(nullptr, dynamic_cast<QZSTD::TickCountNewWinImpl*>(pOutside));

    // Must come before the create, which is where the choice is read.
    QZSTD_UseOldTickCountForTesting(true);
    QZSTD_CreateTickCount();
    EXPECT_NE(nullptr, dynamic_cast<QZSTD::TickCountOldWinImpl*>(QZSTD::GetTickCounter()));
    const uint64_t nFirst = QZSTD::GetTickCounter()->GetTicks();
    // Less or equal, because both readings may fall in the same millisecond.
    EXPECT_LE(nFirst, QZSTD::GetTickCounter()->GetTicks());
    QZSTD_DeleteTickCount();
    EXPECT_EQ(pOutside, QZSTD::GetTickCounter());

    // The choice is global, so it is put back, and the create below proves that it took effect.
    QZSTD_UseOldTickCountForTesting(false);
    QZSTD_CreateTickCount();
    EXPECT_NE(nullptr, dynamic_cast<QZSTD::TickCountNewWinImpl*>(QZSTD::GetTickCounter()));
    QZSTD_DeleteTickCount();
}

TEST(TimeTest, CurrentTimeSplitsUnixMilliseconds) {
    static int64_t s_nNowMs = 0;
    QZPLAT::ScopedSysCall<decltype(QZPLAT::g_sys.clock_gettime)> clock(
        &QZPLAT::g_sys.clock_gettime, +[](clockid_t clk, struct timespec* ts) {
            // Only the real-time clock is replaced; any other clock still works for code that runs
            // during the test.
            if (clk != CLOCK_REALTIME) return QZPLAT::RealSysCalls().clock_gettime(clk, ts);
            // Rounds the seconds down, so the nanoseconds stay in their valid range before 1970 as
            // well: -1 ms becomes -1 s and 999000000 ns.
            ts->tv_sec = s_nNowMs >= 0 ? s_nNowMs / 1000 : -((-s_nNowMs + 999) / 1000);
            ts->tv_nsec = (s_nNowMs - ts->tv_sec * 1000) * 1000000;
            return 0;
        });
    struct Case {
        int64_t nNowMs;
        int64_t nSeconds;
        uint32_t nMilliseconds;
    };
    const Case aCases[] = {
        {0, 0, 0},
        {1700000000123, 1700000000, 123},
        {2115947647999, 2115947647, 999},
        // Past the 32-bit range the seconds go on.
        {2115947648000, 2115947648, 0},
        {4102444800001, 4102444800, 1},
        // Before 1970.
        {-1, 0, 0},
        {-86400000, 0, 0},
    };
    for (const Case& c : aCases) {
        s_nNowMs = c.nNowMs;
        // No case expects -7 or 7, so a result that was never written would fail the comparison.
        int64_t nSeconds = -7;
        uint32_t nMilliseconds = 7;
        QZSTD::GetCurrentTimeSecMs(nSeconds, nMilliseconds);
        EXPECT_EQ(c.nSeconds, nSeconds) << c.nNowMs;
        EXPECT_EQ(c.nMilliseconds, nMilliseconds) << c.nNowMs;
    }
}

// Takes the fields as struct tm counts them, years from 1900 and months from 0, and passes them on
// unchecked so that cases can hold values out of range.
struct tm MakeTm(int nYear, int nMon, int nMday, int nHour = 0, int nMin = 0, int nSec = 0) {
    struct tm t = {};
    t.tm_year = nYear;
    t.tm_mon = nMon;
    t.tm_mday = nMday;
    t.tm_hour = nHour;
    t.tm_min = nMin;
    t.tm_sec = nSec;
    return t;
}

TEST(TimeTest, UtcTmToTime32EdgeCases) {
    struct Case {
        struct tm t;
        int32_t nExpected;
    };
    // 2038-01-19 03:14:07 is the last second that fits in 32 signed bits, and one second more is
    // refused. The row with the largest hour, minute and second values still fits in 64 bits, so
    // the range check rejects it.
    const Case aCases[] = {
        {MakeTm(70, 0, 1), 0},
        {MakeTm(138, 0, 19, 3, 14, 7), 2147483647},
        {MakeTm(138, 0, 19, 3, 14, 8), -1},
        {MakeTm(68, 0, 1), -1},
        {MakeTm(140, 0, 1), -1},
        {MakeTm(69, 11, 31, 23, 59, 59), -1},  // before 1970
        {MakeTm(100, 2, 1), 951868800},        // 2000-03-01, after the leap day
        {MakeTm(99, 12, 1), 946684800},        // month 12 of 1999: January 2000
        {MakeTm(100, -1, 1), 944006400},       // month -1 of 2000: December 1999
        {MakeTm(139, 12, 1), -1},              // folds past the window
        {MakeTm(70, 0, 1, 0, 0, -1), -1},
        {MakeTm(70, 0, 1, 2147483647, 2147483647, 2147483647), -1},
    };
    // Copied by value, because the conversion writes the normalised fields back into its argument.
    for (Case c : aCases) {
        EXPECT_EQ(c.nExpected, UtcTmToTime32(&c.t)) << c.t.tm_year << "/" << c.t.tm_mon;
    }
    // 25 hours after the start of 1 January 2000 is 01:00 on 2 January, so day, hour, weekday and
    // day of the year must all change.
    struct tm t = MakeTm(99, 12, 1, 25, 0, 0);  // hours past the day normalise too
    ASSERT_EQ(946684800 + 25 * 3600, UtcTmToTime32(&t));
    EXPECT_EQ(100, t.tm_year);
    EXPECT_EQ(0, t.tm_mon);
    EXPECT_EQ(2, t.tm_mday);
    EXPECT_EQ(1, t.tm_hour);
    EXPECT_EQ(0, t.tm_wday);  // 2000-01-02 was a Sunday
    EXPECT_EQ(1, t.tm_yday);
}

TEST(TimeTest, UtcTmToTime32AgreesWithTimegm) {
    // The fixed seed gives the same dates on every run, so a failure can be repeated.
    std::mt19937 random(20240601);
    // Years end at 137 (2037) to keep every result within 32 bits, and days end at 28 so that each
    // date exists in its month.
    std::uniform_int_distribution<int> year(70, 137), mon(0, 11), mday(1, 28), hour(0, 23),
        minsec(0, 59), yday(0, 365);
    for (int i = 0; i < 20000; ++i) {
        struct tm t = MakeTm(year(random), mon(random), mday(random), hour(random), minsec(random),
                             minsec(random));
        struct tm expected = t;
        // timegm also fills in the weekday and the day of the year of expected, which supplies the
        // values compared below.
        const time_t nExpected = timegm(&expected);
        // Weekday 9 and a random day of the year are false on purpose: the conversion must ignore
        // both on input and overwrite them.
        t.tm_wday = 9;
        t.tm_yday = yday(random);
        ASSERT_EQ(static_cast<int32_t>(nExpected), UtcTmToTime32(&t));
        EXPECT_EQ(expected.tm_wday, t.tm_wday);
        EXPECT_EQ(expected.tm_yday, t.tm_yday);
        EXPECT_EQ(expected.tm_mday, t.tm_mday);
    }
}

TEST(TimeTest, PerformanceFrequencyIsReadOnce) {
    // The counter runs at 1000000000 per second here, so one count is one nanosecond.
    EXPECT_EQ(1000000000, QZSTD_GetPerformanceFrequency());
    QZSTD_InitializeTime();
    QZSTD_DeinitializeTime();
    QZSTD_DeinitializeTime();  // unmatched: nothing happens
}

}  // namespace
