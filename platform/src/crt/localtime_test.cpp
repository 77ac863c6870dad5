#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <ctime>
#include <thread>
#include <vector>

#include "win/crt.h"

namespace {

TEST(LocalTimeTest, ConvertsInTheLocalZone) {
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    struct Row {
        int64_t t;
        int year, mon, mday, hour, isdst;
    } rows[] = {
        {0, 70, 0, 1, 1, 0},
        {1720000000, 124, 6, 3, 11, 1},  // 2024-07-03 09:46:40 UTC, summer time
        {4102444800, 200, 0, 1, 1, 0},   // 2100-01-01 00:00 UTC: no 2038 limit
    };
    for (const Row& r : rows) {
        struct tm tm = {};
        ASSERT_EQ(_localtime64_s(&tm, &r.t), 0) << r.t;
        EXPECT_EQ(tm.tm_year, r.year) << r.t;
        EXPECT_EQ(tm.tm_mon, r.mon) << r.t;
        EXPECT_EQ(tm.tm_mday, r.mday) << r.t;
        EXPECT_EQ(tm.tm_hour, r.hour) << r.t;
        EXPECT_EQ(tm.tm_isdst, r.isdst) << r.t;
    }
    int32_t seconds = 0;
    ASSERT_EQ(_get_timezone(&seconds), 0);
    EXPECT_EQ(seconds, -3600);  // west of UTC, without the daylight shift

    setenv("TZ", "EST5EDT", 1);  // a changed zone is seen at once
    ASSERT_EQ(_get_timezone(&seconds), 0);
    EXPECT_EQ(seconds, 18000);
}

// Threads converting times and reading the zone at once each get the zone's
// answers.  Without TZ every tzset reads the zone file again and replaces
// what the C library keeps of it, which the race detector sees.
TEST(LocalTimeTest, ThreadsConvertAtOnce) {
    unsetenv("TZ");
    const int64_t t = 1720000000;
    struct tm expected = {};
    int32_t nExpectedZone = 0;
    ASSERT_EQ(_localtime64_s(&expected, &t), 0);
    ASSERT_EQ(_get_timezone(&nExpectedZone), 0);
    std::vector<std::thread> threads;
    std::vector<int> failures(4, 0);
    for (size_t i = 0; i < failures.size(); ++i) {
        threads.emplace_back([&, i] {
            for (int n = 0; n < 1000; ++n) {
                struct tm tm = {};
                int32_t nZone = 0;
                if (_localtime64_s(&tm, &t) != 0 || tm.tm_hour != expected.tm_hour ||
                    tm.tm_mday != expected.tm_mday || _get_timezone(&nZone) != 0 ||
                    nZone != nExpectedZone) {
                    ++failures[i];
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures, std::vector<int>(failures.size(), 0));
}

TEST(LocalTimeTest, InvalidArguments) {
    struct tm tm = {};
    int64_t negative = -1;
    EXPECT_EQ(_localtime64_s(&tm, &negative), EINVAL);
    EXPECT_EQ(tm.tm_year, -1);
    EXPECT_EQ(tm.tm_mday, -1);
    EXPECT_EQ(_localtime64_s(&tm, nullptr), EINVAL);
    EXPECT_EQ(_localtime64_s(nullptr, &negative), EINVAL);
    EXPECT_EQ(_get_timezone(nullptr), EINVAL);
}

}  // namespace
