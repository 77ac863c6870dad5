// Trace statements: the format interpreter, the prefix, line cleaning and
// long lines, seen through a capture sink.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <regex>
#include <string>
#include <thread>

#include "platform/syscalls.h"
#include "std/trc/trace.h"
#include "tests/support/trace_capture.h"

namespace {

using QZTEST::TraceCapture;

// Sends trace statements through QZSTDTRC and checks the lines that a TraceCapture collected.
// Tests use Trace with ordinary arguments, or TraceWrite where they must pick the type codes,
// value addresses and argument count themselves. Lines() gives whole lines for checks on the
// prefix and on splitting, while Texts() and TextOf() give the part after the prefix. A test that
// counts lines per case calls Clear() before each statement, since the capture goes on collecting.
// The two tests that check times set TZ to UTC and put their own function in g_sys.clock_gettime
// before they trace, so the expected times don't depend on the machine.
constexpr const wchar_t* c_szwModule = L"TSTMOD";

// One row of the conversion table. A null szwExpected skips the text comparison, so the row only
// proves that one prefixed line came out. With szError set, szwExpected must not be null, because
// ExpectedErrorText builds a string from it.
struct FormatCase {
    const wchar_t* szwFormat;
    std::function<void(const wchar_t*)> fnTrace;  // writes the statement with its arguments
    const wchar_t* szwExpected;                   // text after the prefix, before any error text
    const char* szError;                          // the error message, or null
};

// Binds a row's arguments now and takes the format later, so the format stands in the row once and
// can also be quoted in failure messages. Arguments are captured by value with their deduced
// types, so 7u reaches Trace as unsigned and 1.5 as double. String literals decay to pointers,
// which stay valid because literals live for the whole program.
template <class... T>
std::function<void(const wchar_t*)> With(T... args) {
    return [=](const wchar_t* szwFormat) { QZSTDTRC::Trace(3, c_szwModule, szwFormat, args...); };
}

// The expected line text of a row: the text before the error, then the
// error text with the format (its line breaks turned to blanks).
std::wstring ExpectedErrorText(const FormatCase& c) {
    // Each break in the quoted format becomes its own blank: the row "a\n%k" is quoted as 'a %k'.
    std::wstring wstrFormat = c.szwFormat;
    for (wchar_t& ch : wstrFormat) {
        if (ch == L'\r' || ch == L'\n') ch = L' ';
    }
    // The iterator pair widens the message one char at a time, which is correct only while the
    // messages are plain ASCII.
    return std::wstring(c.szwExpected) + std::wstring(c.szError, c.szError + strlen(c.szError)) +
           L"; Format string: '" + wstrFormat + L"'; ";
}

// Runs each row as one statement. Rows without an error must match the whole text; rows with one
// must match up to the quoted format and then end in a source position.
TEST(TraceFormatTest, ConversionsAndErrorsTable) {
    int nValue = 0;
    // An address that is only printed, never read, so its digits are known in advance.
    void* pValue = reinterpret_cast<void*>(0x1234);
    // Worked sizes: 0x100000005 is 4294967301, and a 32-bit %d keeps the low half, 5. %hu keeps
    // 0x2345 of 0x12345, which is 9029, and %hhd keeps 1 of 257. For a '*' argument, -1 means not
    // given: the width is dropped, and %.*f falls back to six decimals. Lower values, such as -5
    // for a width or -2 for a precision, are errors. The %lu row needs a 64-bit long.
    const FormatCase aCases[] = {
        // Integers: sizes follow the argument and the modifier.
        {L"%d", With(uint64_t{0x100000005}), L"5", nullptr},
        {L"%lld", With(uint64_t{0x100000005}), L"4294967301", nullptr},
        {L"%I64d", With(uint64_t{0x100000005}), L"4294967301", nullptr},
        {L"%I64x", With(int64_t{-1}), L"ffffffffffffffff", nullptr},
        {L"%lu", With(0x100000005ul), L"4294967301", nullptr},
        {L"%zu", With(size_t{0x100000005}), L"4294967301", nullptr},
        {L"%zu", With(7u), L"7", nullptr},
        {L"%zd", With(-7), L"-7", nullptr},
        {L"%u", With(uint64_t{0x100000005}), L"5", nullptr},
        {L"%hu", With(0x12345u), L"9029", nullptr},
        {L"%hhd", With(257), L"1", nullptr},
        {L"%I32d", With(-3), L"-3", nullptr},
        {L"%d|%u", With(true, false), L"1|0", nullptr},
        {L"%+05d", With(42), L"+0042", nullptr},
        {L"%++d", With(1), L"+1", nullptr},
        {L"%--5d|", With(3), L"3    |", nullptr},
        {L"%*d", With(5, 42), L"   42", nullptr},
        {L"%*d", With(-1, 42), L"42", nullptr},
        {L"%.*f", With(-1, 1.5), L"1.500000", nullptr},
        {L"%5.2f", With(3.14159), L" 3.14", nullptr},
        {L"%3d%%", With(50), L" 50%", nullptr},
        // A pointer given to an integer conversion prints as %p would.
        {L"%x", With(pValue), L"0000000000001234", nullptr},
        {L"%-20x|", With(pValue), L"0000000000001234    |", nullptr},
        {L"%p", With(static_cast<const void*>(&nValue)), nullptr, nullptr},
        // Text and characters: the argument decides narrow or wide.
        {L"%s|%S", With("narrow", L"wide"), L"narrow|wide", nullptr},
        {L"%hs|%ls", With("\xC3\xA9", L"\U0001F600"), L"\u00E9|\U0001F600", nullptr},
        {L"%c%C%lc", With('a', L'b', L'c'), L"abc", nullptr},
        {L"%.2s", With("abcdef"), L"ab", nullptr},
        // Width and precision limits.
        {L"%199d", With(1), nullptr, nullptr},
        {L"%.39d", With(1), nullptr, nullptr},
        // Errors keep the prefix and the text before them.
        {L"ab%", With(), L"ab", "[TRACING] Unexpected end of format string"},
        {L"ab%-", With(), L"ab", "[TRACING] Unexpected end of format string"},
        {L"x%5", With(), L"x", "[TRACING] Unexpected end of format string"},
        {L"x%.", With(), L"x", "[TRACING] Unexpected end of format string"},
        {L"x%l", With(), L"x", "[TRACING] Unexpected end of format string"},
        {L"%d-%1234567890d", With(1, 2), L"1-",
         "[TRACING] Too long number in a format string sub-specifier"},
        {L"%*d", With(2.0, 1), L"", "[TRACING] Invalid <width> sub-specifier"},
        {L"%200d", With(1), L"", "[TRACING] The <width> sub-specifier is too large"},
        {L"%*d", With(-5, 1), L"", "[TRACING] Invalid format string"},
        {L"%.*d", With("s", 1), L"", "[TRACING] Invalid <precision> sub-specifier"},
        {L"%.40d", With(1), L"", "[TRACING] The <precision> sub-specifier is too large"},
        {L"%.d", With(1), L"", "[TRACING] The <precision> sub-specifier is too large"},
        {L"%.*d", With(-2, 1), L"", "[TRACING] Invalid format string"},
        {L"%I6d", With(1), L"", "[TRACING] Unexpected character: %I64 is expected"},
        {L"%I3d", With(1), L"", "[TRACING] Unexpected character: %I32 is expected"},
        {L"%Ix", With(1), L"", "[TRACING] Unexpected character: either %I64 or %I32 are expected"},
        {L"%lld", With(1), L"",
         "[TRACING] Argument does not correspond to the <specifier> character"},
        {L"%d", With(1.0), L"",
         "[TRACING] Argument does not correspond to the <specifier> character"},
        {L"%s", With(pValue), L"",
         "[TRACING] Argument does not correspond to the <specifier> character"},
        {L"%c", With(65), L"",
         "[TRACING] Argument does not correspond to the <specifier> character"},
        {L"%p", With("s"), L"",
         "[TRACING] Argument does not correspond to the <specifier> character"},
        {L"%f", With(1), L"", "[TRACING] Argument of type 'double' is expected"},
        {L"%s", With(1), L"", "[TRACING] Argument of pointer type is expected"},
        {L"%p", With(1u), L"", "[TRACING] Argument of pointer type is expected"},
        {L"%Lf", With(1.0), L"", "[TRACING] Type 'long double' isn't supported"},
        {L"%n", With(&nValue), L"", "[TRACING] Specifier %n isn't supported"},
        {L"%k", With(1), L"", "[TRACING] Unknown <specifier> character"},
        {L"%d %d", With(1), L"1 ", "m_nIndex < m_nSize"},
        {L"%*d", With(), L"", "m_nIndex < m_nSize"},
        {L"a\n%k", With(), L"a ", "[TRACING] Unknown <specifier> character"},
    };
    TraceCapture capture({{c_szwModule, 3}});
    // The line number is left open, so edits to traceformat.cpp don't break the rows. In this
    // regex syntax '.' doesn't match a line break, so a match also shows that none is left in the
    // text.
    const std::wregex errorEnd(L".*traceformat\\.cpp@[0-9]+ $");
    for (const FormatCase& c : aCases) {
        // Without this the second row would find two lines and fail the count below.
        capture.Clear();
        c.fnTrace(c.szwFormat);
        const std::vector<std::wstring> lines = capture.Lines();
        // Has to be an ASSERT, since lines[0] is read next and an empty capture would be indexed
        // out of range.
        ASSERT_EQ(1u, lines.size()) << c.szwFormat;
        const std::wstring wstrText = TraceCapture::TextOf(lines[0]);
        // TextOf removes the prefix, so equal strings would mean that there was no prefix to
        // remove.
        EXPECT_NE(lines[0], wstrText) << "the prefix survives: " << c.szwFormat;
        if (c.szError != nullptr) {
            const std::wstring wstrExpected = ExpectedErrorText(c);
            // Only the leading part is compared, because the source position follows it. substr
            // cuts a shorter text without throwing, so a truncated message shows up as a plain
            // mismatch.
            EXPECT_EQ(wstrExpected, wstrText.substr(0, wstrExpected.size())) << c.szwFormat;
            EXPECT_TRUE(std::regex_match(wstrText, errorEnd)) << c.szwFormat;
        } else if (c.szwExpected != nullptr) {
            EXPECT_EQ(c.szwExpected, wstrText) << c.szwFormat;
        }
    }
    // The address of nValue went to the %n row, so a value other than 0 would mean that the
    // conversion stored a count.
    EXPECT_EQ(0, nValue) << "%n writes nothing";
}

// Checks the content of the two largest accepted sizes, for which the table only checks that a
// line comes out. Width 199 gives 198 blanks and the digit, precision 39 gives 38 zeros and the
// digit; the table shows 200 and 40 being refused.
TEST(TraceFormatTest, WidthAndPrecisionLimitsAreInclusive) {
    TraceCapture capture({{c_szwModule, 3}});
    QZSTDTRC::Trace(3, c_szwModule, L"%199d", 1);
    QZSTDTRC::Trace(3, c_szwModule, L"%.39d", 1);
    const std::vector<std::wstring> texts = capture.Texts();
    ASSERT_EQ(2u, texts.size());
    EXPECT_EQ(std::wstring(198, L' ') + L"1", texts[0]);
    EXPECT_EQ(std::wstring(38, L'0') + L"1", texts[1]);
}

TEST(TraceFormatTest, UnknownTypeCodeIsReported) {
    TraceCapture capture({{c_szwModule, 3}});
    // The code is written by hand into the array for TraceWrite. The text "v=" before the
    // conversion must still come out ahead of the error.
    const int32_t anTypes[] = {12};
    const int nValue = 1;
    const void* const apValues[] = {&nValue};
    QZSTDTRC::TraceWrite(3, c_szwModule, L"v=%d", anTypes, apValues, 1);
    const std::vector<std::wstring> texts = capture.Texts();
    ASSERT_EQ(1u, texts.size());
    EXPECT_THAT(texts[0], testing::StartsWith(L"v=[TRACING] Impossible type conversion; "));
}

TEST(TraceFormatTest, LineBreaksBecomeBlanks) {
    struct Case {
        const wchar_t* szwFormat;
        const wchar_t* szwArg;
        const wchar_t* szwExpected;
    };
    // In "a\r\n   b" five characters shrink to one blank, while "a  b" has no break and keeps both
    // blanks. In the argument "x\n  y" the break turns into one blank beside the two already
    // there, which makes three. The first three formats have no conversion, so their argument goes
    // unused, and that isn't an error.
    const Case aCases[] = {
        // Literal text: a break and the blanks and controls after it become one blank.
        {L"a\r\n   b", L"", L"a b"},
        {L"a\n\t\tb\n", L"", L"a b "},
        {L"a  b", L"", L"a  b"},
        // Breaks inside arguments become blanks without collapsing.
        {L"[%ls]", L"x\n  y\r", L"[x   y ]"},
    };
    TraceCapture capture({{c_szwModule, 3}});
    for (const Case& c : aCases) {
        capture.Clear();
        QZSTDTRC::Trace(3, c_szwModule, c.szwFormat, c.szwArg);
        ASSERT_EQ(1u, capture.Texts().size());
        EXPECT_EQ(c.szwExpected, capture.Texts()[0]) << c.szwFormat;
    }
}

// Splits texts longer than one line and puts them together again. Each piece must repeat the first
// piece's prefix and hold at most 4095 UTF-16 units, prefix included, and the pieces without their
// prefixes must join to the exact input.
TEST(TraceFormatTest, LongLinesArePrefixedPiecesOfTheWholeText) {
    TraceCapture capture({{c_szwModule, 3}});
    QZSTDTRC::Trace(3, c_szwModule, L"probe");
    // "probe" has five characters, so the rest of the line is the prefix. The later lengths rely
    // on the prefix keeping this size, which it does for the same module, level and thread.
    const size_t nPrefix = capture.Lines()[0].size() - 5;

    std::wstring wstrBmp;
    // The running alphabet makes a lost, repeated or swapped stretch visible in the joined text,
    // which a single repeated letter would hide.
    for (int i = 0; i < 10000; ++i) wstrBmp.push_back(static_cast<wchar_t>(L'a' + i % 26));
    // 6000 characters outside the BMP: 12000 UTF-16 units.
    const std::wstring wstrAstral(6000, L'\U0001F600');
    // Fills the line exactly, then goes on: the long-line buffer starts only
    // after the first piece has filled the line.
    const std::wstring wstrExact(4095 - nPrefix, L'x');
    // The leading "y" moves the two-unit characters by one unit against wstrAstral. Whether the
    // prefix length is odd or even, in one of the two strings a character would straddle the 4095
    // limit of the first piece.
    const std::wstring wstrMixed = L"y" + std::wstring(5000, L'\U00010437') + L"z";
    struct Case {
        std::wstring wstrFirst;
        std::wstring wstrSecond;
    };
    const Case aCases[] = {
        {wstrBmp, L""}, {wstrAstral, L""}, {wstrExact, L"tail"}, {wstrMixed, L"!"}};
    for (const Case& c : aCases) {
        capture.Clear();
        QZSTDTRC::Trace(3, c_szwModule, L"%ls%ls", c.wstrFirst.c_str(), c.wstrSecond.c_str());
        const std::vector<std::wstring> lines = capture.Lines();
        ASSERT_GE(lines.size(), 2u);
        std::wstring wstrJoined;
        for (const std::wstring& line : lines) {
            // The prefix includes the time, so all pieces of a statement must carry the same one.
            EXPECT_EQ(lines[0].substr(0, nPrefix), line.substr(0, nPrefix));
            size_t nUnits = 0;
            // wchar_t holds a whole code point here, so line.size() would undercount: a character
            // above 0xFFFF takes two UTF-16 units.
            for (wchar_t ch : line) nUnits += static_cast<uint32_t>(ch) > 0xFFFF ? 2 : 1;
            EXPECT_LE(nUnits, 4095u);
            wstrJoined += line.substr(nPrefix);
        }
        EXPECT_EQ(c.wstrFirst + c.wstrSecond, wstrJoined);
    }

    // A line that fits exactly is one line.
    capture.Clear();
    // nPrefix plus 4095 - nPrefix letters is 4095, the largest line that isn't split.
    QZSTDTRC::Trace(3, c_szwModule, L"%ls", wstrExact.c_str());
    ASSERT_EQ(1u, capture.Lines().size());
    EXPECT_EQ(4095u, capture.Lines()[0].size());
}

// The limit applies to the statement as a whole and counts the prefix once: with a prefix of 50
// characters, 499949 of the 600000 letters would remain. The prefix that each piece repeats is
// taken off before adding up.
TEST(TraceFormatTest, TextBeyondTheLongLineLimitIsDropped) {
    TraceCapture capture({{c_szwModule, 3}});
    const std::wstring wstrHuge(600000, L'q');
    QZSTDTRC::Trace(3, c_szwModule, L"%ls", wstrHuge.c_str());
    const std::vector<std::wstring> lines = capture.Lines();
    ASSERT_FALSE(lines.empty());
    const size_t nPrefix = lines[0].size() - TraceCapture::TextOf(lines[0]).size();
    size_t nText = 0;
    for (const std::wstring& line : lines) nText += line.size() - nPrefix;
    EXPECT_EQ(499999u - nPrefix, nText);
}

TEST(TraceFormatTest, PrefixShowsLocalTimeIdsLevelAndModule) {
    setenv("TZ", "UTC0", 1);
    tzset();
    struct Case {
        int64_t nUnixMs;
        const wchar_t* szwTime;
    };
    const Case aCases[] = {
        {1700000000123, L"14.11.2023 22:13:20.123"},
        // Past the 32-bit second count: the true date.
        {2115947647999, L"19.01.2037 03:14:07.999"},
        {2115947648000, L"19.01.2037 03:14:08.000"},
        {4102444800000, L"01.01.2100 00:00:00.000"},
        // Before 1970: the start of the count.
        {-5000, L"01.01.1970 00:00:00.000"},
        // A year of five digits makes the prefix one longer than the last one.
        {253402300799999, L"31.12.9999 23:59:59.999"},
        {253402300800000, L"01.01.10000 00:00:00.000"},
    };
    // Static because the clock function below is a lambda without captures, as its conversion to a
    // plain function pointer requires; it can still reach static locals.
    static int64_t s_nNowMs = 0;
    QZPLAT::ScopedSysCall<decltype(QZPLAT::g_sys.clock_gettime)> clock(
        &QZPLAT::g_sys.clock_gettime, +[](clockid_t clk, struct timespec* ts) {
            // Other clocks still get real readings, so only the wall time is controlled.
            if (clk != CLOCK_REALTIME) return QZPLAT::RealSysCalls().clock_gettime(clk, ts);
            const int64_t nMs = s_nNowMs;
            // Rounds the seconds down for negative times, so that tv_nsec stays from 0 to
            // 999999999. For -1 ms this gives -1 second and 999000000 ns; plain division would
            // give 0 seconds and a negative remainder.
            ts->tv_sec = nMs >= 0 ? nMs / 1000 : -((-nMs + 999) / 1000);
            ts->tv_nsec = (nMs - ts->tv_sec * 1000) * 1000000;
            return 0;
        });
    TraceCapture capture({{L"QZSTD", 4}, {L"LONGMODULE", 4}});
    for (const Case& c : aCases) {
        capture.Clear();
        s_nNowMs = c.nUnixMs;
        QZSTDTRC::Trace(4, L"QZSTD", L"text");
        ASSERT_EQ(1u, capture.Lines().size());
        wchar_t szwIds[32];
        swprintf(szwIds, 32, L" %08X.%08X L4 ", GetCurrentProcessId(), GetCurrentThreadId());
        // Both ids are upper-case hex padded to eight digits. The two strings put two blanks
        // between "L4" and "QZSTD"; the LONGMODULE line below has a single blank after "L-2".
        EXPECT_EQ(std::wstring(c.szwTime) + szwIds + L" QZSTD: text", capture.Lines()[0]);
    }
    capture.Clear();
    QZSTDTRC::Trace(-2, L"LONGMODULE", L"x");
    ASSERT_EQ(1u, capture.Lines().size());
    EXPECT_THAT(capture.Lines()[0], testing::EndsWith(L" L-2 LONGMODULE: x"));
}

// Compiled formats are kept by address and argument types: the same
// constant with other types, and a format in writable memory whose text
// changes in place, are read again.
TEST(TraceFormatTest, FormatsAreReadForTheirTypesAndText) {
    TraceCapture capture({{c_szwModule, 3}});
    // Static storage gives all calls in the loop the same format address, so only the types and
    // the argument count tell them apart.
    static const wchar_t c_szwFormat[] = L"v=%d";
    const int nValue = 5;
    const double dValue = 5.0;
    const void* const apInt[] = {&nValue};
    const void* const apDouble[] = {&dValue};
    const int32_t anInt[] = {QZSTDTRC::TRACE_ARG_INT};
    const int32_t anDouble[] = {QZSTDTRC::TRACE_ARG_DOUBLE};
    // The second round repeats each combination after the others have used the same address, so a
    // compiled format kept for the wrong types would show up there.
    for (int i = 0; i < 2; ++i) {
        QZSTDTRC::TraceWrite(3, c_szwModule, c_szwFormat, anInt, apInt, 1);
        QZSTDTRC::TraceWrite(3, c_szwModule, c_szwFormat, anDouble, apDouble, 1);
        // The value and its type are passed, but the count is 0, so %d finds no argument.
        QZSTDTRC::TraceWrite(3, c_szwModule, c_szwFormat, anInt, apInt, 0);
    }
    std::wstring wstrFormat = L"a=%d";
    QZSTDTRC::Trace(3, c_szwModule, wstrFormat.c_str(), 1);
    // Turns "a=%d" into "b=%x" in the same buffer. Address and argument type stay the same, so
    // only the changed text can reveal that a kept format is out of date; 255 must then print as
    // ff.
    wstrFormat[0] = L'b';
    wstrFormat[3] = L'x';
    QZSTDTRC::Trace(3, c_szwModule, wstrFormat.c_str(), 255);
    const std::vector<std::wstring> texts = capture.Texts();
    // Two rounds of three statements, then the two with the writable format.
    ASSERT_EQ(8u, texts.size());
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(L"v=5", texts[3 * i]);
        EXPECT_THAT(texts[3 * i + 1],
                    testing::StartsWith(L"v=[TRACING] Argument does not correspond"));
        EXPECT_THAT(texts[3 * i + 2], testing::StartsWith(L"v=m_nIndex < m_nSize; "));
    }
    EXPECT_EQ(L"a=1", texts[6]);
    EXPECT_EQ(L"b=ff", texts[7]);
}

// A format of more parts than are compiled at a time, with more arguments
// than a cached format keeps: read in pieces, each going on where the last
// stopped, and an error in a later piece still keeps the text before it.
TEST(TraceFormatTest, LongFormatsAreReadInPieces) {
    TraceCapture capture({{c_szwModule, 3}});
    // Eleven arguments of three types, so the types must stay in step with the conversions from
    // piece to piece. The final line break comes out as a blank.
    QZSTDTRC::Trace(3, c_szwModule, L"%d,%d,%d,%d,%d,%d,%d,%d,%d,%u|%hs\n", 1, 2, 3, 4, 5, 6, 7, 8,
                    9, 10u, "end");
    // The nine numbers use up all the arguments, and the bad specifier comes after them.
    QZSTDTRC::Trace(3, c_szwModule, L"%d,%d,%d,%d,%d,%d,%d,%d,%d|%k", 1, 2, 3, 4, 5, 6, 7, 8, 9);
    const std::vector<std::wstring> texts = capture.Texts();
    ASSERT_EQ(2u, texts.size());
    EXPECT_EQ(L"1,2,3,4,5,6,7,8,9,10|end ", texts[0]);
    EXPECT_THAT(texts[1],
                testing::StartsWith(L"1,2,3,4,5,6,7,8,9|[TRACING] Unknown <specifier> character"));
}

// The time of a line is read when it goes out: lines of many threads reach
// the sink in the order of their times (a clock that moves on by one
// millisecond at every reading).
TEST(TraceFormatTest, LinesGoOutInTheOrderOfTheirTimes) {
    setenv("TZ", "UTC0", 1);
    tzset();
    // Atomic because the tracing threads may read the clock at the same time.
    static std::atomic<int64_t> s_nNowMs{1700000000000};
    QZPLAT::ScopedSysCall<decltype(QZPLAT::g_sys.clock_gettime)> clock(
        &QZPLAT::g_sys.clock_gettime, +[](clockid_t clk, struct timespec* ts) {
            if (clk != CLOCK_REALTIME) return QZPLAT::RealSysCalls().clock_gettime(clk, ts);
            // fetch_add returns the value before the step, so no two readings are equal. The
            // strict comparison at the end depends on this.
            const int64_t nMs = s_nNowMs.fetch_add(1);
            ts->tv_sec = nMs / 1000;
            ts->tv_nsec = nMs % 1000 * 1000000;
            return 0;
        });
    TraceCapture capture({{c_szwModule, 3}});
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 100; ++i) QZSTDTRC::Trace(3, c_szwModule, L"%d.%d", t, i);
        });
    }
    // All threads must have finished before the lines are counted: 8 times 100.
    for (std::thread& thread : threads) thread.join();
    const std::vector<std::wstring> lines = capture.Lines();
    ASSERT_EQ(800u, lines.size());
    for (size_t i = 1; i < lines.size(); ++i) {
        // "dd.mm.yyyy hh:mm:ss.mmm": one day, so the text orders the times.
        ASSERT_LT(lines[i - 1].substr(11, 12), lines[i].substr(11, 12)) << i;
    }
}

// Looks for mixed or lost lines under load. Each thread writes its own letter in its own length,
// from 50 times 'a' for thread 0 to 120 times 'h' for thread 7, so a piece of another thread's
// line breaks the pattern or the payload check.
TEST(TraceFormatTest, EightThreadsWriteWholeLines) {
    TraceCapture capture({{c_szwModule, 3}});
    constexpr int c_nThreads = 8;
    constexpr int c_nLines = 400;
    std::vector<std::thread> threads;
    for (int t = 0; t < c_nThreads; ++t) {
        threads.emplace_back([t] {
            const std::wstring wstrPayload(50 + t * 10, static_cast<wchar_t>(L'a' + t));
            for (int i = 0; i < c_nLines; ++i) {
                QZSTDTRC::Trace(3, c_szwModule, L"thread %d line %d %ls end", t, i,
                                wstrPayload.c_str());
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    int anNext[c_nThreads] = {};
    // Tied to c_nThreads: one digit for the thread and the letters a to h. More than eight threads
    // need a wider pattern.
    const std::wregex line(L"thread ([0-9]) line ([0-9]+) ([a-h]+) end");
    for (const std::wstring& wstrText : capture.Texts()) {
        std::wsmatch m;
        ASSERT_TRUE(std::regex_match(wstrText, m, line)) << wstrText;
        const int t = std::stoi(m[1].str());
        // Threads may interleave in any way, but the lines of one thread must arrive in the order
        // written. anNext[t] is the number expected next from thread t.
        EXPECT_EQ(anNext[t]++, std::stoi(m[2].str()));
        EXPECT_EQ(std::wstring(50 + t * 10, static_cast<wchar_t>(L'a' + t)), m[3].str());
    }
    // Since each line had to carry the next number, a final count of c_nLines shows that none is
    // missing or doubled.
    for (int t = 0; t < c_nThreads; ++t) EXPECT_EQ(c_nLines, anNext[t]);
}

}  // namespace
