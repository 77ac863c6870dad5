/*
 * Checks the wide locale calls by their results: names are set and queried, a thread switches to a
 * name of its own, and numbers are parsed under a locale object. Steps inside a test build on each
 * other, because the name one call sets is what the next query must return. The process-wide name
 * outlives a test, so the second test starts by setting it to C.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <clocale>
#include <string>
#include <thread>

#include "win/crt.h"

namespace {

TEST(LocaleTest, SetLocaleRecordsTheNameOnly) {
    setenv("LC_ALL", "C.UTF-8", 1);
    // Expects the initial name, so nothing in the process may have set another one before this.
    EXPECT_STREQ(_wsetlocale(LC_ALL, nullptr), L"C");
    EXPECT_STREQ(_wsetlocale(LC_ALL, L""), L"C.UTF-8");  // the user's default, resolved
    EXPECT_STREQ(_wsetlocale(LC_ALL, nullptr), L"C.UTF-8");
    // The C library's own locale is left alone.
    EXPECT_STREQ(setlocale(LC_ALL, nullptr), "C");
    EXPECT_EQ(_wsetlocale(LC_ALL, L"xx_NOWHERE.UTF-8"), nullptr);
    EXPECT_STREQ(_wsetlocale(LC_ALL, nullptr), L"C.UTF-8");
    EXPECT_STREQ(_wsetlocale(LC_NUMERIC, L"C"), L"C");
    EXPECT_EQ(_wsetlocale(12345, L"C"), nullptr);
    // The user's default is resolved again once the environment changes.
    setenv("LC_ALL", "xx_NOWHERE.UTF-8", 1);
    EXPECT_EQ(_wsetlocale(LC_ALL, L""), nullptr);
    setenv("LC_ALL", "C", 1);
    EXPECT_STREQ(_wsetlocale(LC_ALL, L""), L"C");
    setenv("LC_ALL", "C.UTF-8", 1);
    EXPECT_STREQ(_wsetlocale(LC_ALL, L""), L"C.UTF-8");
}

TEST(LocaleTest, PerThreadLocale) {
    _wsetlocale(LC_ALL, L"C");
    std::wstring inThread;
    int previous = 0;
    std::thread t([&] {
        previous = _configthreadlocale(_ENABLE_PER_THREAD_LOCALE);
        _wsetlocale(LC_ALL, L"C.UTF-8");
        inThread = _wsetlocale(LC_ALL, nullptr);
    });
    // The join must come before the checks, since the thread writes previous and inThread without
    // a lock.
    t.join();
    EXPECT_EQ(previous, _DISABLE_PER_THREAD_LOCALE);
    EXPECT_EQ(inThread, L"C.UTF-8");
    EXPECT_STREQ(_wsetlocale(LC_ALL, nullptr), L"C");  // the process-wide name is unchanged
    EXPECT_EQ(_configthreadlocale(0), _DISABLE_PER_THREAD_LOCALE);
    EXPECT_EQ(_configthreadlocale(_ENABLE_PER_THREAD_LOCALE), _DISABLE_PER_THREAD_LOCALE);
    EXPECT_EQ(_configthreadlocale(_DISABLE_PER_THREAD_LOCALE), _ENABLE_PER_THREAD_LOCALE);
    EXPECT_EQ(_configthreadlocale(9), -1);
}

TEST(LocaleTest, CreateLocaleAndParse) {
    _locale_t loc = _create_locale(LC_ALL, "C");
    ASSERT_NE(loc, nullptr);
    struct Row {
        const wchar_t* text;
        double value;
        size_t consumed;
    } rows[] = {{L"1.5", 1.5, 3}, {L"1,5", 1.0, 1}, {L"  -2e3x", -2000.0, 6}, {L"abc", 0.0, 0}};
    for (const Row& r : rows) {
        wchar_t* end = nullptr;
        EXPECT_EQ(_wcstod_l(r.text, &end, loc), r.value);
        // The blanks count as consumed: "  -2e3x" gives 2 + 4 = 6 and stops at the x, while "1,5"
        // stops at the comma after 1.
        EXPECT_EQ(static_cast<size_t>(end - r.text), r.consumed);
        EXPECT_EQ(_wcstod_l(r.text, nullptr, nullptr), r.value);
    }
    _free_locale(loc);
    _free_locale(nullptr);
    EXPECT_EQ(_create_locale(LC_ALL, "xx_NOWHERE"), nullptr);
}

}  // namespace
