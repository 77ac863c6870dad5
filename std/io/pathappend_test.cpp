/*
 * Runs both forms of the join over one table, so that QZSTD_PathAppend and CombinePath are held to
 * the same results, including an empty folder and one that already ends in "/".
 */
#include "std/io/pathappend.h"

#include <gtest/gtest.h>

namespace {

TEST(PathAppendTest, JoinsWithOneSeparator) {
    struct Case {
        const wchar_t* szwDir;
        const wchar_t* szwName;
        const wchar_t* szwExpected;
    };
    const Case aCases[] = {
        {L"", L"x", L"x"},
        {L"/", L"x", L"/x"},
        {L"/var/tmp", L"x", L"/var/tmp/x"},
        {L"/var/tmp/", L"x", L"/var/tmp/x"},
        {L"a\\", L"x", L"a\\/x"},  // a backslash is an ordinary character
    };
    for (const Case& c : aCases) {
        // Old text shows that the output is replaced, not appended to.
        std::wstring wstrOut = L"old";
        EXPECT_TRUE(QZSTD_PathAppend(c.szwDir, c.szwName, wstrOut));
        EXPECT_EQ(c.szwExpected, wstrOut) << c.szwDir;
        EXPECT_EQ(c.szwExpected, QZSTD::CombinePath(c.szwDir, c.szwName));
    }
}

}  // namespace
