/*
 * Checks the text conversions at the edge of their inline buffers, number parsing at the edge of
 * its range, and environment expansion, transformation and hexadecimal output. Most tests walk a
 * table of inputs and expected results, while errors are caught through QZTEST::CatchError and
 * compared by code. Environment variables set here stay set, so a test that reads one sets it
 * first.
 */
#include "std/strings/conv.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <climits>
#include <string>

#include "std/base/chunk.h"
#include "std/err/error.h"
#include "tests/support/caught_error.h"

namespace {

std::string Repeat(const std::string& str, size_t n) {
    std::string strOut;
    for (size_t i = 0; i < n; ++i) {
        strOut += str;
    }
    return strOut;
}

std::wstring Repeat(const std::wstring& wstr, size_t n) {
    std::wstring wstrOut;
    for (size_t i = 0; i < n; ++i) {
        wstrOut += wstr;
    }
    return wstrOut;
}

TEST(ConvTest, WideToAnsiFitsInlineUpTo127Bytes) {
    struct Case {
        const wchar_t* szwChar;
        const char* szUtf8;
        size_t nCount;
        bool bInline;
    };
    // The limit counts bytes with the terminator, 128 in all. 63 two-byte characters take 127 and
    // fit, while 64 take 129; likewise 42 three-byte characters take 127 and 31 four-byte ones
    // 125. The expected bytes require CP_ACP to mean UTF-8.
    const Case aCases[] = {
        {L"a", "a", 127, true},
        {L"a", "a", 128, false},
        {L"\u00E9", "\xC3\xA9", 63, true},
        {L"\u00E9", "\xC3\xA9", 64, false},
        {L"\u20AC", "\xE2\x82\xAC", 42, true},
        {L"\u20AC", "\xE2\x82\xAC", 43, false},
        {L"\U0001F600", "\xF0\x9F\x98\x80", 31, true},
        {L"\U0001F600", "\xF0\x9F\x98\x80", 32, false},
        {L"\u00E9", "\xC3\xA9", 1000, false},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(testing::Message() << c.szUtf8 << " x " << c.nCount);
        const std::wstring wstrText = Repeat(std::wstring(c.szwChar), c.nCount);
        QZSTD::WideToAnsi ansi(wstrText.c_str());
        EXPECT_EQ(c.bInline, ansi.IsInline());
        EXPECT_EQ(Repeat(std::string(c.szUtf8), c.nCount), std::string(ansi.Get()));

        // Converting back shows that nothing was lost, for inline and heap buffers alike.
        QZSTD::AnsiToWide wide(ansi);
        EXPECT_EQ(wstrText, std::wstring(wide.Get()));
    }
    // Null stays null and does not turn into empty text.
    QZSTD::WideToAnsi none(nullptr);
    EXPECT_EQ(nullptr, none.Get());
}

TEST(ConvTest, AnsiToWideFitsInlineUpTo127Units) {
    const std::string str127(127, 'x');
    const std::string str128(128, 'x');
    QZSTD::AnsiToWide wide127(str127.c_str());
    QZSTD::AnsiToWide wide128(str128.c_str());
    EXPECT_TRUE(wide127.IsInline());
    EXPECT_FALSE(wide128.IsInline());
    EXPECT_EQ(std::wstring(128, L'x'), std::wstring(wide128.Get()));
    // The literal is split because 'b' is a hexadecimal digit and would otherwise be read as part
    // of the escape. The byte FF cannot occur in UTF-8 and comes out as one U+FFFD.
    QZSTD::AnsiToWide invalid(
        "a\xFF"
        "b");
    EXPECT_STREQ(L"a\uFFFDb", invalid.Get());
    QZSTD::AnsiToWide none(nullptr);
    EXPECT_EQ(nullptr, none.Get());
}

TEST(ConvTest, NumbersToText) {
    EXPECT_EQ(L"0", QZSTD_NumberToWString(0));
    EXPECT_EQ(L"-7", QZSTD_NumberToWString(-7));
    EXPECT_EQ(L"1234567", QZSTD_NumberToWString(1234567));
    // The smallest value has no positive counterpart in 32 bits, so negating it first would fail
    // here.
    EXPECT_EQ(L"-2147483648", QZSTD_NumberToWString(INT32_MIN));
}

TEST(ConvTest, StrToInt32TakesWhole32BitNumbersOnly) {
    struct Case {
        const wchar_t* szw;
        bool bOk;
        int32_t n;
    };
    // The prefix picks the base, so "010" is octal 8. The values one past either end of the range
    // are refused, as is a trailing space, though a leading one is accepted.
    const Case aCases[] = {
        {L" 42", true, 42},
        {L"0x1F", true, 31},
        {L"-7", true, -7},
        {L"010", true, 8},
        {L"2147483647", true, INT32_MAX},
        {L"-2147483648", true, INT32_MIN},
        {L"2147483648", false, 0},
        {L"-2147483649", false, 0},
        {L"0xFFFFFFFF", false, 0},
        {L"99999999999999999999", false, 0},
        {L"", false, 0},
        {L"42a", false, 0},
        {L"42 ", false, 0},
        {L"   ", false, 0},
        {L"-", false, 0},
        {nullptr, false, 0},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.szw != nullptr ? c.szw : L"(null)");
        // The marker value 12345 shows that a refused text leaves the output untouched.
        int32_t n = 12345;
        EXPECT_EQ(c.bOk, QZSTD_StrToInt32(c.szw, &n));
        EXPECT_EQ(c.bOk ? c.n : 12345, n);
    }
    // 2147483647 is valid, so the call succeeds only if it clears the stale errno before parsing.
    errno = ERANGE;  // left over from an earlier call
    int32_t n = 0;
    EXPECT_TRUE(QZSTD_StrToInt32(L"2147483647", &n));
}

TEST(ConvTest, StrToDoubleAcceptsACommaAsDecimalPoint) {
    struct Case {
        const wchar_t* szw;
        double d;
        size_t nEnd;
    };
    // nEnd is the offset where parsing stopped. " -2,25e1x" uses eight units, from the space
    // through the exponent, and gives -2.25 times 10. In "1,5,7" only the first comma is replaced,
    // and "3," uses up its comma because "3." is a complete number.
    const Case aCases[] = {
        {L"1,5", 1.5, 3},   {L"1.5", 1.5, 3}, {L" -2,25e1x", -22.5, 8},
        {L"1,5,7", 1.5, 3}, {L"abc", 0.0, 0}, {L"3,", 3.0, 2},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.szw);
        const wchar_t* pEnd = nullptr;
        EXPECT_DOUBLE_EQ(c.d, QZSTD_StrToDouble(c.szw, &pEnd));
        EXPECT_EQ(c.szw + c.nEnd, pEnd);
    }
    // The end pointer is optional.
    EXPECT_DOUBLE_EQ(0.25, QZSTD_StrToDouble(L"0.25", nullptr));
}

TEST(ConvTest, ExpandEnvStrings) {
    ::setenv("QZTEST_EXPAND", "/data", 1);
    EXPECT_EQ(L"/data/x", QZSTD::ExpandEnvStrings(L"%QZTEST_EXPAND%/x"));
    EXPECT_EQ(L"", QZSTD::ExpandEnvStrings(L""));

    QZTEST::CaughtError caught = QZTEST::CatchError([] { QZSTD::ExpandEnvStrings(nullptr); });
    EXPECT_EQ(1187, caught.nCode);
    EXPECT_EQ(L"Bad parameter \"szwX\"", caught.wstrMessage);

    // A result that does not fit is an error, never a cut path.
    ::setenv("QZTEST_EXPAND_LONG", std::string(1100, 'p').c_str(), 1);
    // 1100 characters and a terminator exceed the buffer of 1040.
    caught = QZTEST::CatchError([] { QZSTD::ExpandEnvStrings(L"%QZTEST_EXPAND_LONG%"); });
    EXPECT_EQ(1181, caught.nCode);
    EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, caught.nSubcode);

    ::setenv("QZTEST_EXPAND_LONG", std::string(1039, 'p').c_str(), 1);
    // The longest result that fits: 1039 characters and the terminator fill the 1040 units
    // exactly.
    EXPECT_EQ(1039u, QZSTD::ExpandEnvStrings(L"%QZTEST_EXPAND_LONG%").size());
}

TEST(ConvTest, TransformWorksOnACopy) {
    // The old content must vanish, so the output does not start empty.
    std::wstring wstrOut = L"old";
    const wchar_t szwText[] = L"abc\u00E9d";
    QZSTD_TransformWString(szwText, wstrOut, 0xFFFFFFFF, CharUpperBuffW);
    EXPECT_EQ(L"ABC\u00C9D", wstrOut);
    EXPECT_STREQ(L"abc\u00E9d", szwText);
    // A length of 2 also cuts the result: the output is "AB", not "AB" followed by the unchanged
    // rest.
    QZSTD_TransformWString(szwText, wstrOut, 2, CharUpperBuffW);
    EXPECT_EQ(L"AB", wstrOut);
    QZSTD_TransformWString(L"", wstrOut, 0xFFFFFFFF, CharUpperBuffW);
    EXPECT_EQ(L"", wstrOut);
}

TEST(ConvTest, Bin2Hex) {
    const unsigned char abData[] = {0x0A, 0xFF, 0x00, 0x5C};
    EXPECT_EQ(L"0AFF", QZSTD_Bin2Hex(abData, 2));
    EXPECT_EQ(L"0AFF005C", QZSTD_Bin2Hex(abData, 4));
    EXPECT_EQ(L"", QZSTD_Bin2Hex(abData, 0));
    // A null pointer gives empty text even with a size above zero, so the size alone causes no
    // read.
    EXPECT_EQ(L"", QZSTD_Bin2Hex(nullptr, 4));

    QZSTD::MemoryChunk* pChunk = nullptr;
    QZSTD_AllocMemoryChunk(2, &pChunk);
    std::memcpy(pChunk->GetDataPtr(), abData, 2);
    pChunk->AddRef();  // the call takes over one reference
    EXPECT_EQ(L"0AFF", QZSTD_Bin2HexChunk(pChunk));
    // Allocation and AddRef make two references and the call drops one, so this last Release must
    // return 0. Any other count means the call kept or dropped one too many.
    EXPECT_EQ(0, pChunk->Release());

    const QZTEST::CaughtError caught = QZTEST::CatchError([] { QZSTD_Bin2HexChunk(nullptr); });
    EXPECT_EQ(1187, caught.nCode);
    EXPECT_EQ(L"Bad parameter \"pData\"", caught.wstrMessage);
}

}  // namespace
