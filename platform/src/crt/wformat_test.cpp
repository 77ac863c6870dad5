#include "platform/wformat.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <climits>
#include <cmath>
#include <string>

#include "tests/support/child_process.h"
#include "win/text.h"

namespace {

using QZPLAT::WFormatValues;

std::wstring F(const wchar_t* pszFormat, ...) {
    std::wstring s;
    va_list args;
    va_start(args, pszFormat);
    QZPLAT::WFormatV(s, pszFormat, args);
    va_end(args);
    return s;
}

template <class... T>
std::wstring T_(const wchar_t* pszFormat, const T&... values) {
    std::wstring s;
    WFormatValues(s, pszFormat, values...);
    return s;
}

// Formats through both fronts; they must agree on every well-typed call.
template <class... T>
std::wstring Both(const wchar_t* pszFormat, const T&... values) {
    std::wstring viaList = F(pszFormat, values...);
    std::wstring typed = T_(pszFormat, values...);
    EXPECT_EQ(viaList, typed) << pszFormat;
    return viaList;
}

struct Row {
    std::wstring got;
    std::wstring want;
};

void Check(const Row* rows, size_t n) {
    for (size_t i = 0; i < n; ++i) EXPECT_EQ(rows[i].got, rows[i].want) << "row " << i;
}

TEST(WFormatTest, WindowsConversionRules) {
    const std::wstring w300(300, L'w');
    const Row rows[] = {
        // Text: %s and %ls wide, %hs and %S narrow (UTF-8, decoded whole).
        {Both(L"[%s|%ls]", L"wide", L"\U0001F600"), L"[wide|\U0001F600]"},
        {Both(L"[%hs|%S]", "caf\xC3\xA9", "\xF0\x9F\x98\x80"), L"[caf\u00E9|\U0001F600]"},
        {Both(L"%hs", "a\xFFz"), L"a\uFFFDz"},
        {Both(L"[%5ls|%-5hs|%.2ls|%05ls]", L"ab", "ab", L"abcd", L"ab"), L"[   ab|ab   |ab|000ab]"},
        {F(L"%.3hs|", "a\xC3\xA9x"), L"a\u00E9|"},
        {F(L"%.2hs|", "a\xC3\xA9"), L"a|"},  // a character cut by the precision is left out
        {F(L"%s|%hs", static_cast<const wchar_t*>(nullptr), static_cast<const char*>(nullptr)),
         L"(null)|(null)"},
        // Characters: %c/%lc wide, %hc/%C narrow.
        {Both(L"%c%lc%hc%C", L'\u00E9', L'\U0001F600', 'a', 'b'), L"\u00E9\U0001F600ab"},
        {Both(L"[%3c|%-3hc]", L'x', 'y'), L"[  x|y  ]"},
        // Integers and their length modifiers ("l" is 32 bits, as on Windows).
        {Both(L"%d %i %u", -42, 7, 4294967295u), L"-42 7 4294967295"},
        {Both(L"%I64d %I64u %lld", int64_t{-9000000000}, uint64_t{18446744073709551615u},
              int64_t{LLONG_MIN}),
         L"-9000000000 18446744073709551615 -9223372036854775808"},
        {Both(L"%Iu %Id %zu", size_t{1} << 40, int64_t{-1}, size_t{5}), L"1099511627776 -1 5"},
        {Both(L"%I32d %ld %lu", -1, -2, 3u), L"-1 -2 3"},
        {Both(L"%hd %hu %hhd %hhx", 65535, 65535, 255, 511), L"-1 65535 -1 ff"},
        {Both(L"%x %X %o %#x %#X %#o %#x %#o", 255, 255, 8, 255, 255, 8, 0, 0),
         L"ff FF 10 0xff 0XFF 010 0 0"},
        {Both(L"[%5d|%-5d|%05d|%+d|% d|%+05d|%.3d|%8.3d|%.0d|%05.1d]", 42, 42, -42, 42, 42, -4, 7,
              7, 0, 3),
         L"[   42|42   |-0042|+42| 42|-0004|007|     007||    3]"},
        {Both(L"%#08x|%-#8x|", 0x2a, 0x2a), L"0x00002a|0x2a    |"},
        {Both(L"%I64X", uint64_t{0xDEADBEEFCAFEF00D}), L"DEADBEEFCAFEF00D"},
        // Width and precision from '*' (a negative width left-aligns).
        {Both(L"[%*d|%-*d|%*d|%.*d|%*.*ls|%.*d]", 5, 1, 4, 2, -4, 3, 3, 4, 6, 2, L"abcdef", -1, 9),
         L"[    1|2   |3   |004|    ab|9]"},
        // Pointers: 16 upper-case digits, all 64 bits.
        {Both(L"%p|%20p|%-18p|", reinterpret_cast<const void*>(uintptr_t{0x12345678ABCDEF01}),
              reinterpret_cast<const void*>(uintptr_t{0xAB}), static_cast<const void*>(nullptr)),
         L"12345678ABCDEF01|    00000000000000AB|0000000000000000  |"},
        // Floating point, independent of the locale.
        {Both(L"%f %.2f %e %E %g %G", 1.5, 2.345, 12345.678, 0.00012, 0.0001, 1e20),
         L"1.500000 2.35 1.234568e+04 1.200000E-04 0.0001 1E+20"},
        {Both(L"[%10.3f|%-10.1e|%010.2f|%+.0f|%#.0f|%#g|%g|%.3g]", 3.14159, 31.4, -2.5, 2.0, 2.0,
              1.5, 100000.0, 1234567.0),
         L"[     3.142|3.1e+01   |-000002.50|+2|2.|1.50000|100000|1.23e+06]"},
        {Both(L"%a %A %.1a", 1.5, 1.0, 1.0), L"0x1.8000000000000p+0 0X1.0000000000000P+0 0x1.0p+0"},
        {Both(L"%f %F %5.1f %e %f", INFINITY, -INFINITY, NAN, -0.0, 0.0),
         L"inf -INF   nan -0.000000e+00 0.000000"},
        {F(L"%Lf", 1.25L), L"1.250000"},
        // %% and literal text.
        {Both(L"100%% of %d%%", 5), L"100% of 5%"},
        {Both(L"no conversions"), L"no conversions"},
        // Long results are exact.
        {Both(L"%ls %d %ls", w300.c_str(), 123, w300.c_str()), w300 + L" 123 " + w300},
        // Refused or unknown conversions, an end inside a conversion.
        {F(L"a%nb", static_cast<int*>(nullptr)), L"a%!n(refused)b"},
        {F(L"a%yb%d", 4), L"a%!y(unknown conversion)b4"},
        {F(L"abc%"), L"abc%!(end of format)"},
        {F(L"abc%-08"), L"abc%!-08(end of format)"},
        {F(L"%I6d", 1), L"%!I6(unknown conversion)d"},
    };
    Check(rows, std::size(rows));
}

TEST(WFormatTest, PercentNNeverWrites) {
    int n = 12345;
    EXPECT_EQ(F(L"abc%n", &n), L"abc%!n(refused)");
    EXPECT_EQ(T_(L"abc%n|%d", static_cast<int*>(&n), 7), L"abc%!n(refused)|7");
    EXPECT_EQ(n, 12345);
}

TEST(WFormatTest, TypedFrontMakesMismatchesVisible) {
    const Row rows[] = {
        // Missing arguments, for a value and for a '*'.
        {T_(L"%d and %ls"), L"%!d(missing) and %!ls(missing)"},
        {T_(L"%d|%*d", 1, 5), L"1|%!*d(missing)"},
        // The argument does not fit the conversion; its type and value show.
        {T_(L"%d", L"text"), L"%!d(const wchar_t*=text)"},
        {T_(L"%08X|%s", 1.5, 3), L"%!08X(double=1.5)|%!s(int=3)"},
        {T_(L"%f|%c", "narrow", 2.0), L"%!f(const char*=narrow)|%!c(double=2)"},
        {T_(L"%ls", static_cast<const void*>(nullptr)), L"%!ls(pointer=0000000000000000)"},
        {T_(L"%f %f %f", -7u, int64_t{-8}, true),
         L"%!f(unsigned=4294967289) %!f(__int64=-8) %!f(bool=true)"},
        {T_(L"%f|%f", 'q', L'\u00E9'), L"%!f(char=q)|%!f(wchar_t=\u00E9)"},
        {T_(L"%*d|%d", L"w", 5, 6), L"%!*d(const wchar_t*=w)|6"},  // the failed one consumes both
        {T_(L"%.*f|%d", 2.0, 1.0, 3), L"%!.*f(double=2)|3"},
        // What the typed front accepts beyond printf: the argument decides.
        {T_(L"%s|%S|%ls|%hs", "n", L"w", "n", L"w"), L"n|w|n|w"},
        {T_(L"%hc%lc%C", L'W', 'n', L'\u00E9'), L"Wn\u00E9"},
        {T_(L"%d|%u|%x|%I64d", int64_t{0x100000005}, int64_t{-1}, true, 7), L"5|4294967295|1|7"},
        {T_(L"%d|%u", 'A', L'\u00E9'), L"65|233"},
        {T_(L"%08x|%p|%p", reinterpret_cast<const void*>(uintptr_t{0xAB}), "s", L"w").substr(0, 17),
         L"00000000000000AB|"},
        {T_(L"%c%hc", 0x20AC, 0x41), L"\u20ACA"},
        // Arguments no conversion consumes are ignored.
        {T_(L"%d", 1, 2, 3), L"1"},
    };
    Check(rows, std::size(rows));
    // An unknown type code.
    int32_t types[] = {42};
    int value = 0;
    const void* values[] = {&value};
    std::wstring s;
    QZPLAT::WFormatTyped(s, L"[%d]", QZPLAT::WArgs{types, values, 1});
    EXPECT_EQ(s, L"[%!d(type code 42)]");
}

// Widths and precisions above 1,048,576, as digits, from '*' or beyond any
// integer, become a marker; the conversion's arguments are still taken, so
// the next conversions keep theirs.
TEST(WFormatTest, WidthAndPrecisionAreBounded) {
    const Row rows[] = {
        {Both(L"%*d|%d", INT_MAX, 1, 2), L"%!*d(out of range)|2"},
        {Both(L"%*d|%d", INT_MIN, 1, 2), L"%!*d(out of range)|2"},
        {Both(L"%-*d|%d", -1048577, 1, 2), L"%!-*d(out of range)|2"},
        {Both(L"%.*f|%d", INT_MAX, 1.5, 2), L"%!.*f(out of range)|2"},
        {Both(L"%*.*ls|%d", 3, 1048577, L"abc", 2), L"%!*.*ls(out of range)|2"},
        {Both(L"%2147483647d|%d", 1, 2), L"%!2147483647d(out of range)|2"},
        {Both(L"%1048577hs|%d", "t", 2), L"%!1048577hs(out of range)|2"},
        {Both(L"%99999999999999999999d|%ls", 1, L"x"), L"%!99999999999999999999d(out of range)|x"},
        {Both(L"%.99999999999999999999e|%ls", 1.0, L"x"),
         L"%!.99999999999999999999e(out of range)|x"},
        {T_(L"%*d|%d", 3000000000u, 1, 2), L"%!*d(out of range)|2"},
        {T_(L"%*d|%d", INT64_MIN, 1, 2), L"%!*d(out of range)|2"},
        {T_(L"%.*f|%d", UINT64_MAX, 1.0, 2), L"%!.*f(out of range)|2"},
        {T_(L"%*d|%d", int64_t{-3}, 1, 2), L"1  |2"},
        {Both(L"%.*d|%d", INT_MIN, 7, 2), L"7|2"},  // a negative precision is none
    };
    Check(rows, std::size(rows));
    // The bound itself is a width like any other.
    const std::wstring wide = Both(L"%-*d", -1048576, 7);
    EXPECT_EQ(wide.size(), 1048576u);
    EXPECT_EQ(wide.substr(0, 2), L"7 ");
    EXPECT_EQ(Both(L"%.1048576f", 0.5).size(), 1048578u);
}

// Out of memory never leaves the formatter: a string that cannot grow keeps
// what it took and says so, and a floating-point conversion that cannot
// have its buffer gives a marker.
TEST(WFormatTest, AnAllocationFailureIsNoException) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer reserves its shadow memory up front: no address-space limit";
#else
    QZTEST::Child child = QZTEST::ForkChild([] {
        QZTEST::LimitAddressSpace(size_t{64} << 20);
        std::wstring s;
        QZPLAT::WFormatOut out(s);
        for (int i = 0; i < 64 && out.Fits(); ++i) out.Format(L"%1048576d", 1);  // 4 MiB each
        if (out.Fits() || s.size() % 1048576 != 0) return 1;
        // Then the rest of the address space goes, in a list of blocks.
        void* pBlocks = nullptr;
        while (void* p = malloc(256 << 10)) {
            *static_cast<void**>(p) = pBlocks;
            pBlocks = p;
        }
        wchar_t buf[64];
        QZPLAT::WFormatBuffer(buf, 64, L"%.1000000f|%d", 1.5, 7);
        return std::wstring(buf) == L"%!.1000000f(out of memory)|7" ? 0 : 2;
    });
    EXPECT_EQ(child.Wait(), 0);
#endif
}

TEST(WFormatTest, CallerBufferIsCutTerminatedAndCounted) {
    const std::wstring want = L"\u00E9t\u00E9 42 ab";
    // Room exactly enough, one unit short, a size query, an empty format.
    for (size_t cch : {want.size() + 1, want.size(), size_t{1}, size_t{0}}) {
        wchar_t buf[32];
        std::fill(std::begin(buf), std::end(buf), L'#');
        size_t n = QZPLAT::WFormatBuffer(cch == 0 ? nullptr : buf, cch, L"%hs %d %ls",
                                         "\xC3\xA9t\xC3\xA9", 42, L"ab");
        EXPECT_EQ(n, want.size());
        if (cch == 0) continue;
        EXPECT_EQ(std::wstring(buf), want.substr(0, cch - 1)) << cch;
        EXPECT_EQ(buf[cch], L'#') << "wrote past the buffer, size " << cch;
    }
    // Chained appends into one buffer: literal text is never a format.
    wchar_t buf[16];
    QZPLAT::WFormatOut out(buf, std::size(buf));
    out.Format(L"%d:", 7);
    out.AppendText(L"100% %s");
    out.AppendFill(L'.', 3);
    EXPECT_EQ(std::wstring(buf), L"7:100% %s...");
    EXPECT_TRUE(out.Fits());
    out.AppendText(L"and more text");
    EXPECT_FALSE(out.Fits());
    EXPECT_EQ(out.Length(), 25u);
    EXPECT_EQ(std::wstring(buf), L"7:100% %s...and");
}

// The va_list is read through a copy: the caller may hand the same list to
// several attempts with growing buffers.
std::wstring GrowingAttempts(size_t* pAttempts, const wchar_t* pszFormat, ...) {
    va_list args;
    va_start(args, pszFormat);
    std::wstring result;
    for (size_t cch = 4;; cch *= 2) {
        ++*pAttempts;
        std::wstring buf(cch, L'\0');
        if (QZPLAT::WFormatBufferV(buf.data(), cch, pszFormat, args) < cch) {
            result = buf.c_str();
            break;
        }
    }
    va_end(args);
    return result;
}

TEST(WFormatTest, ListReusedAcrossAttempts) {
    size_t attempts = 0;
    EXPECT_EQ(GrowingAttempts(&attempts, L"%ls-%d-%hs", L"first", 12345, "last"),
              L"first-12345-last");
    EXPECT_EQ(attempts, 4u);
}

int CallVsn(wchar_t* buf, size_t count, const wchar_t* pszFormat, ...) {
    va_list args;
    va_start(args, pszFormat);
    int n = _vsnwprintf(buf, count, pszFormat, args);
    va_end(args);
    return n;
}

TEST(WFormatTest, WindowsStyleCalls) {
    struct Case {
        size_t count;
        int result;
        std::wstring text;  // what the buffer holds, up to the first '#'
    } cases[] = {
        {10, 5, std::wstring(L"ab 12\0####", 10)},  // fits: terminated
        {5, 5, L"ab 12#####"},                      // exactly: no terminator
        {4, -1, L"ab 1######"},                     // longer: cut, no terminator
    };
    for (const Case& c : cases) {
        wchar_t buf[10];
        std::fill(std::begin(buf), std::end(buf), L'#');
        EXPECT_EQ(CallVsn(buf, c.count, L"%hs %d", "ab", 12), c.result) << c.count;
        EXPECT_EQ(std::wstring(buf, 10), c.text) << c.count;
    }
    EXPECT_EQ(CallVsn(nullptr, 0, L"%ls!", L"four"), 5);
    EXPECT_EQ(_snwprintf(nullptr, 3, L"x"), -1);
    EXPECT_EQ(_scwprintf(L"%I64u", uint64_t{1} << 63), 19);

    wchar_t buf[6];
    EXPECT_EQ(swprintf_s(buf, 6, L"%ls", L"12345"), 5);
    EXPECT_EQ(std::wstring(buf), L"12345");
    errno = 0;
    EXPECT_EQ(swprintf_s(buf, 6, L"%ls", L"123456"), -1);
    EXPECT_EQ(buf[0], L'\0');
    EXPECT_EQ(errno, ERANGE);
    EXPECT_EQ(swprintf_s(buf, 0, L"x"), -1);
}

}  // namespace
