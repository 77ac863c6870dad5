/*
 * Runs the template formatter over tables of templates, arguments and expected texts. The first
 * test goes through FormatMessageArgs, which takes strings and so cannot pass a null argument. The
 * second calls QZSTD_FormatTemplate directly to cover null pointers and the counted form, and
 * frees each result itself.
 */
#include "std/strings/template.h"

#include <gtest/gtest.h>

#include "std/base/heapstr.h"
#include "std/base/init.h"
#include "std/startup/startup.h"

namespace {

class TemplateTest : public ::testing::Test {
protected:
    void SetUp() override { QZSTD_Initialize(); }
    void TearDown() override { QZSTD_Deinitialize(); }
};

TEST_F(TemplateTest, PositionalArguments) {
    struct Case {
        const wchar_t* szwTemplate;
        std::vector<std::wstring> vecArgs;
        const wchar_t* szwExpected;
    };
    // Twelve arguments let "%12" and "%10" show that two digits form one number; read as one
    // digit, "%12" would give "a2".
    const std::vector<std::wstring> vec12 = {L"a", L"b", L"c", L"d", L"e", L"f",
                                             L"g", L"h", L"i", L"j", L"k", L"L"};
    const Case aCases[] = {
        {L"Value: %1, %2", {L"x"}, L"Value: x, ?"},
        {L"50%% done%n", {}, L"50% done\n"},
        {L"a%0b", {}, L"a"},
        {L"%1!d!", {L"x"}, L"d!"},
        {L"%1!s! and %2!s!", {L"x", L"y"}, L"x and y"},
        {L"%1!s", {L"x"}, L""},
        {L"%12", vec12, L"L"},
        {L"%123", vec12, L"L3"},
        {L"%10", vec12, L"j"},
        {L"%1%2", {L"x", L"y"}, L"xy"},
        {L"% %!%.", {}, L" !."},
        {L"%q%", {}, L"q"},
        {L"%1", {L"%2 stays"}, L"%2 stays"},
        {L"plain", {L"unused"}, L"plain"},
        {L"", {}, L"<Missed format string>"},
    };
    for (const Case& c : aCases) {
        // Names the template of a failing row, since all rows share one expectation.
        SCOPED_TRACE(c.szwTemplate);
        EXPECT_EQ(c.szwExpected, FormatMessageArgs(c.szwTemplate, c.vecArgs));
    }
}

TEST_F(TemplateTest, CountsAndNullArguments) {
    // The null at index 1 is an empty argument when the count is 3, but ends the list when the
    // array is counted, which leaves one argument and makes "%2" a "?".
    const wchar_t* apArgs[] = {L"one", nullptr, L"three", nullptr};
    struct Case {
        const wchar_t* szwTemplate;
        const wchar_t* const* ppArgs;
        uint32_t nArgs;
        const wchar_t* szwExpected;
    };
    const Case aCases[] = {
        {L"[%1][%2][%3]", apArgs, 3, L"[one][][three]"},
        {L"[%1][%2]", apArgs, 0xFFFFFFFF, L"[one][?]"},  // counted up to the first null
        {L"[%1]", nullptr, 0xFFFFFFFF, L"[?]"},
        {nullptr, apArgs, 1, L"<Missed format string>"},
    };
    for (const Case& c : aCases) {
        wchar_t* pwstrResult = nullptr;
        EXPECT_TRUE(QZSTD_FormatTemplate(c.szwTemplate, c.ppArgs, c.nArgs, &pwstrResult));
        EXPECT_STREQ(c.szwExpected, pwstrResult);
        // The stored length is checked apart from the characters, because callers such as
        // FormatMessageArgs copy by it.
        EXPECT_EQ(static_cast<int32_t>(std::wcslen(c.szwExpected)),
                  QZSTD_GetWStringLength(pwstrResult));
        QZSTD_FreeWString(&pwstrResult);
    }
}

}  // namespace
