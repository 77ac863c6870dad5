#include "cmdline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Splits in the two passes the entry point makes and checks that the counts
// of the counting pass are exactly what the writing pass used.
std::vector<std::wstring> Split(const wchar_t* szwLine) {
    size_t nPointers = 0;
    size_t nChars = 0;
    SplitCommandLine(szwLine, nullptr, nullptr, &nPointers, &nChars);
    // One slot more than asked for in each buffer, marked, to catch overruns.
    std::vector<wchar_t*> apArgs(nPointers + 1, reinterpret_cast<wchar_t*>(1));
    std::vector<wchar_t> aChars(nChars + 1, L'#');
    size_t nPointers2 = 0;
    size_t nChars2 = 0;
    SplitCommandLine(szwLine, apArgs.data(), aChars.data(), &nPointers2, &nChars2);
    EXPECT_EQ(nPointers2, nPointers);
    EXPECT_EQ(nChars2, nChars);
    EXPECT_EQ(apArgs[nPointers - 1], nullptr);
    EXPECT_EQ(apArgs[nPointers], reinterpret_cast<wchar_t*>(1));
    EXPECT_EQ(aChars[nChars], L'#');

    std::vector<std::wstring> args;
    size_t nUsed = 0;
    for (size_t i = 0; i + 1 < nPointers; ++i) {
        args.emplace_back(apArgs[i]);
        nUsed += args.back().size() + 1;
    }
    EXPECT_EQ(nUsed, nChars);
    return args;
}

using Args = std::vector<std::wstring>;

TEST(SplitCommandLineTest, Cases) {
    struct Case {
        const wchar_t* szwLine;
        Args expected;
    };
    const Case aCases[] = {
        {L"", {L""}},
        {nullptr, {L""}},
        {L"prog", {L"prog"}},
        {L"prog a  b\t\tc ", {L"prog", L"a", L"b", L"c"}},
        // A quoted program name keeps blanks and backslashes as they are and
        // may be followed by an argument without a blank.
        {L"\"C:\\Program Files\\x\\\"next arg", {L"C:\\Program Files\\x\\", L"next", L"arg"}},
        {L"\"unterminated name", {L"unterminated name"}},
        // An unquoted program name ends at the first blank, without rules.
        {L"pr\"og a", {L"pr\"og", L"a"}},
        // Backslashes not followed by a quote are copied as they are.
        {L"p a\\\\b\\ c\\", {L"p", L"a\\\\b\\", L"c\\"}},
        // 2n backslashes and a quote: n backslashes, the quote toggles.
        {L"p a\\\\\"b c\" d", {L"p", L"a\\b c", L"d"}},
        {L"p \\\\\\\\\"x y\"", {L"p", L"\\\\x y"}},
        // 2n + 1 backslashes and a quote: n backslashes and a literal quote.
        {L"p a\\\\\\\"b c", {L"p", L"a\\\"b", L"c"}},
        {L"p \\\"x", {L"p", L"\"x"}},
        // A doubled quote inside quotes: one quote, and the quotes are left.
        {L"p \"a\"\"b c\"", {L"p", L"a\"b", L"c"}},
        // Outside quotes a doubled quote opens and closes an empty section.
        {L"p a\"\"b", {L"p", L"ab"}},
        {L"p \"\"", {L"p", L""}},
        // The quoted state carries over to the next argument.
        {L"p \"a b\" c\"d e", {L"p", L"a b", L"cd e"}},
        {L"p --stp \"my suffix\"", {L"p", L"--stp", L"my suffix"}},
    };
    for (const Case& c : aCases) {
        EXPECT_EQ(Split(c.szwLine), c.expected) << (c.szwLine ? c.szwLine : L"(null)");
    }
}

TEST(SplitCommandLineTest, EmptyLineCountsOneEmptyProgramName) {
    size_t nPointers = 0;
    size_t nChars = 0;
    SplitCommandLine(L"", nullptr, nullptr, &nPointers, &nChars);
    EXPECT_EQ(nPointers, 2u);
    EXPECT_EQ(nChars, 1u);
}

}  // namespace
