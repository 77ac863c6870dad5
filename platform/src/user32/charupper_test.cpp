/*
 * Checks that CharUpperBuffW changes just the counted characters, in place, and gives the same
 * result when the process locale is "C".
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cwctype>
#include <string>

#include "win/text.h"

namespace {

TEST(CharUpperTest, UpperCasesInPlaceWhateverTheProcessLocale) {
    // In the "C" process locale towupper leaves U+00E9 alone; the result must not.
    std::setlocale(LC_ALL, "C");
    ASSERT_EQ(std::towupper(L'\u00E9'), L'\u00E9');
    std::wstring s = L"abc xyz \u00E9\u00FF\u03B1\u0436 i \u00DF 1/\U0001F600";
    s.push_back(static_cast<wchar_t>(0xD800));
    std::wstring want = L"ABC XYZ \u00C9\u0178\u0391\u0416 I \u00DF 1/\U0001F600";
    want.push_back(static_cast<wchar_t>(0xD800));
    std::wstring tail = L"untouched";
    // The count passed covers s alone, so a write past it would turn the lower-case tail into
    // capitals.
    std::wstring both = s + tail;
    EXPECT_EQ(CharUpperBuffW(both.data(), static_cast<DWORD>(s.size())), s.size());
    EXPECT_EQ(both, want + tail);
    EXPECT_EQ(CharUpperBuffW(nullptr, 4), 0u);
}

}  // namespace
